// The HTTP status codes that the local API's server and handlers answer
// with, named once for all of them.
#pragma once

#include <QtGlobal>

namespace Core {
namespace HttpStatus {

constexpr quint16 kStatusOk = 200;
constexpr quint16 kStatusAccepted = 202;
constexpr quint16 kStatusNoContent = 204;
constexpr quint16 kStatusBadRequest = 400;
constexpr quint16 kStatusUnauthorized = 401;
constexpr quint16 kStatusForbidden = 403;
constexpr quint16 kStatusNotFound = 404;
constexpr quint16 kStatusMethodNotAllowed = 405;
constexpr quint16 kStatusNotAcceptable = 406;
constexpr quint16 kStatusInternalError = 500;

}  // namespace HttpStatus
}  // namespace Core

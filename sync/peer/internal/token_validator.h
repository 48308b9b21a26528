// The transfer-token validator of a responder: a transfer token opened for
// one user and one sync direction, holding the path sets of its chunks, and
// the check whether one of them covers a session's folder.
//
// Thread rule: a validator belongs to the thread that opened it.
#pragma once

#include <cstddef>

#include "tvplatform/tv_err.h"

struct tv_uac_user_options;
struct drex_token_validator;

// Room of the error text drex_open_token_validator writes.
constexpr size_t DREX_TOKEN_ERROR_SIZE = 4096;

// Opens token for user with the token key (or key file) and the token-life
// settings of options, checked against direction_code (3 push, 2 pull,
// 4 bidi): 0 with a new validator in *validator, or a code with the reason
// in error_text (DREX_TOKEN_ERROR_SIZE bytes) and *validator null.
[[nodiscard]] tv_err_t drex_open_token_validator(int direction_code, const tv_uac_user_options* options,
                                                 const char* token, const char* user, drex_token_validator** validator,
                                                 char* error_text);

// 0 when one of the token's path sets covers path, 2 when none does, 22 when
// the path cannot be put into canonical form.
[[nodiscard]] tv_err_t drex_token_validate_path(drex_token_validator* validator, const char* path);

// Frees the validator and everything it holds and nulls *validator: 0, or
// the first failure while freeing. A null validator is allowed.
[[nodiscard]] tv_err_t drex_close_token_validator(drex_token_validator** validator);

// Pieces of the connection set-up that both sides share: the preamble, the
// result codes, the direction flip between the two points of view, and the
// payload codecs of the three set-up messages (request, response,
// confirmation) without any I/O, so the readers on a feed and the fuzz
// target run the same decoding.
//
// Every value of a set-up element is text; the decoders copy each value
// into the parameter record under the names the record uses. A decoder
// reads only inside the payload it is given; a malformed element ends the
// walk and what was read before it is kept.
//
// Thread rule: no state; any thread may call any function with its own
// records and buffers. The logger arguments may be null (the process log is
// used).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sync_logger;
class Sync_session_params;

// The four bytes an initiator writes before its request (big-endian).
constexpr uint32_t SYNC_SETUP_PREAMBLE = 0x00A59EBAu;
constexpr size_t SYNC_SETUP_PREAMBLE_SIZE = 4;
// A set-up message is built in a buffer of this size: header and payload.
constexpr size_t SYNC_SETUP_BUFFER = 65536;

// Result codes of the set-up and the validation.
constexpr int32_t SYNC_ERR_BAD_REQUEST = 0xB000;          // 45056 parameters cannot be used here
constexpr int32_t SYNC_ERR_DUP_CHECK = 0xB004;            // 45060 the duplicate check could not be made
constexpr int32_t SYNC_ERR_DUP_SESSION = 0xB005;          // 45061 a session with the same tuple exists
constexpr int32_t SYNC_ERR_LISTEN = 0xB00B;               // 45067 the listening socket could not be opened
constexpr int32_t SYNC_ERR_SETUP = 0xB00C;                // 45068 the set-up over the standard streams failed
constexpr int32_t SYNC_ERR_SETUP_DIR = 0xB010;            // 45072 a session folder could not be made or cleared
constexpr int32_t SYNC_ERR_SNAPSHOT_DB = 0xB016;          // 45078 snapshot database missing or not matching
constexpr int32_t SYNC_ERR_UNLOCK = 0xB017;               // 45079 the lock could not be released before a reset
constexpr int32_t SYNC_ERR_LOCK = 0xB018;                 // 45080 the snapshot database's lock is held
constexpr int32_t SYNC_ERR_AUTHORIZATION = 0xB026;        // 45094 authorization refused
constexpr int32_t SYNC_ERR_CONFIGURATION_STATE = 0xB031;  // 45105 the engine holds a configuration error

// Where a responder's connection came from: the standard streams of an
// engine that sshd started (the peer logged in already), or a socket the
// engine accepted itself (the peer is unknown until its token is checked).
enum class Setup_channel { Standard_streams, Listening_socket };

// "pull" for "push", "push" for "pull" (any letter case), "bidi" for
// anything else; always lower case.
std::string Flip_direction(const std::string& direction);

// The payload codecs. An encoder writes the elements of its message in the
// order the peer expects into payload (at most capacity bytes, which is
// SYNC_SETUP_BUFFER less the header at most) and returns the payload's
// length; an element that no longer fits is left out.
size_t Setup_encode_req(const Sync_session_params& params, const std::string& own_id, uint8_t* payload,
                        size_t capacity);
size_t Setup_encode_resp(const Sync_session_params& params, const std::string& own_id, const std::string& peer_id,
                         uint16_t manager_port, uint8_t* payload, size_t capacity);
size_t Setup_encode_conf(const Sync_session_params& params, const std::string& own_id, const std::string& peer_id,
                         uint8_t* payload, size_t capacity);

// What the response carries beyond the initiator's own parameters.
struct Setup_resp_fields {
    std::string echoed_id;       // tag 2: the initiator's identifier as the responder read it
    std::string peer_id;         // tag 1: the responder's identifier (empty in a refusal)
    std::string peer_direction;  // tag 7 flipped back: the responder's preference, initiator's view
    bool port_valid = true;      // false when tag 18 was no 16-bit decimal number
    bool root_attrs_sent = false;
};

// The decoders. Filter rules (tag 19) are compiled into params.filter_list
// (created when missing), numbered from 1 in order of arrival; rules counts
// them. A rule without its zero byte or without a blank after its first
// byte is ignored.
void Setup_decode_req(const uint8_t* payload, size_t length, Sync_session_params& params, std::string& peer_id,
                      size_t& rules, Sync_logger* logger);
// Fills the initiator's status text, peer private folder, peer port, peer
// storage flag and peer version into params and the rest into scratch.
void Setup_decode_resp(const uint8_t* payload, size_t length, Sync_session_params& params, Sync_session_params& scratch,
                       Setup_resp_fields& fields, Sync_logger* logger);
// Rules are added only when take_rules is set (the request brought none);
// direction_sent tells whether a direction element arrived.
void Setup_decode_conf(const uint8_t* payload, size_t length, Sync_session_params& params, std::string& initiator_id,
                       std::string& responder_id, bool take_rules, bool& direction_sent, size_t& rules,
                       Sync_logger* logger);

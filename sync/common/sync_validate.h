// Checking of parameter records: the number and text readers the rules use,
// the compilation of include and exclude rules (and rules files) into the
// runtime's filter list, and the process-wide no-checksum flag. The record
// operations themselves (Validate and its steps, Adjust_for_storage,
// Add_exclude) are members of the records in sync_params.h.
//
// Thread rule: validation runs on the thread that builds a record, before
// other threads see it. The no-checksum flag is only ever written to 1;
// concurrent writers all write 1.
#pragma once

#include <cstdint>
#include <string>

class Sync_logger;
struct tv_list;

// Set to 1 when a session runs without checksums; nothing clears it.
extern uint8_t Sync_no_checksum;

// Result codes of Add_filter_rule.
constexpr uint32_t SYNC_FILTER_OK = 0;
constexpr uint32_t SYNC_FILTER_BAD_RULE = 45056;  // 0xb000
constexpr uint32_t SYNC_FILTER_INTERNAL = 45057;  // 0xb001
constexpr uint32_t SYNC_FILTER_REFUSED = 45093;   // 0xb025
// Rules files opened for one top-level rule before the rule is refused.
constexpr int32_t SYNC_FILTER_MAX_FILES = 40;

// Adds one rule ("- pattern", "+ pattern", ". file", ".- file", ".+ file", or
// a plain pattern when default_sign is '+' or '-') to filter_list. A rules
// file named "-" is standard input, read only when the engine runs as a
// server (Sync_settings::stdin_rules_allowed); the desktop refuses it.
uint32_t Add_filter_rule(tv_list* filter_list, const std::string& rule, char default_sign, int32_t& rule_counter,
                         int32_t& depth_counter, Sync_logger* logger, std::string& error_text);

enum class Number_kind { Plain, Rate, Size };
// Digits, then (rate and size only) one unit letter K, M or G in any case;
// the product as an unsigned 32-bit value.
bool Parse_number_with_unit(const std::string& text, Number_kind kind, uint32_t& value);
// Digits only, with a value between low and high inclusive.
bool Is_number_in_range(const std::string& text, uint64_t low, uint64_t high);
// A non-empty text of decimal digits.
bool Is_all_digits(const std::string& text);
// "C:", "c:", "C:/" or "c:/".
bool Is_top_of_c_drive(const std::string& text);
// dnat:// or dnats:// (any case) with a server and a valid port.
bool Check_proxy_url(const std::string& text);
// Seconds since 1970 of a time ("%Y-%m-%dT%H:%M:%S"), a count of seconds, or
// a duration back from now.
bool Parse_time_or_duration(const std::string& text, int64_t& value);

// Colour passports: the fixed schema with its full validation report, the
// canonical text that signers sign, the signature members and the whole
// signature check.
//
// JSON comes from the core's strict reader. The passport's own view of an
// object is its members sorted by the bytes of their names, one per name,
// a repeated name keeping its last value; validation, the unknown-member
// report and the canonical text all use that view.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

namespace vesk {

// What a successful validation reports.
struct Summary {
    std::uint64_t patch_count = 0;  // patches, each with one computed CIE76 value
    double mean_de = 0;             // mean of the computed (rounded) values
    double max_de = 0;              // largest of them
};

struct PassportError {
    enum class Kind { Json, Invalid, Canonical, Signature };
    Kind kind = Kind::Json;
    // One message, except for Invalid: every validation message in the order found.
    std::vector<std::string> messages;
};

// A decoded "signature" object.
struct PassportSignature {
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> value{};
};

namespace passport {

// Text to JSON value; kind Json with the reader's own message on failure.
Result<json::Value, PassportError> parse(std::string_view text);

// Walks the whole document and collects every violation (kind Invalid).
Result<Summary, PassportError> validate(const json::Value& root);

// RFC 3339 date-time as passports write it (at least 20 bytes).
bool is_rfc3339(std::string_view text) noexcept;

// Canonical text of the root object, without its top-level "signature" member
// when `omit_signature` is set; kind Canonical when there is none.
Result<std::string, PassportError> canonical_text(const json::Value& root, bool omit_signature);

// Unpadded base64url; nothing when the text is not exactly that (spare bits
// of the last character must be zero).
std::optional<std::vector<std::uint8_t>> b64url_decode(std::string_view text);

// Unsigned (no signature, or null) gives an empty optional; a malformed
// signature object is kind Signature.
Result<std::optional<PassportSignature>, PassportError> parse_signature(const json::Value& root);

// Validation, signature decoding, canonical text and Ed25519, first failure wins.
Status<PassportError> verify_document(const json::Value& root);

// The quoted form of a member name inside the unknown-member message.
std::string quote_name(std::string_view name);

}  // namespace passport
}  // namespace vesk

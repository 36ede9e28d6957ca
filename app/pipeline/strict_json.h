// Strict decoding of catalog files over nlohmann-json, shared by every
// catalog of the application. The rules, all or nothing:
//  - the file is one JSON value (a depth-bounded parse; nothing is thrown);
//  - member names match exactly; members a record does not list are ignored;
//  - a required member that is missing or null fails;
//  - an optional member that is missing or null is absent;
//  - a member present with the wrong JSON type fails, optional ones too:
//    strings are never numbers, booleans are never numbers, objects are never
//    arrays; numbers must be finite and are held as doubles;
//  - a null array element, or one of the wrong type, fails.
// Every reader returns false on failure; decoders built from them stop at the
// first failure and give an absent record.
#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace StrictJson {

using Json = nlohmann::json;

// Arrays and objects nested deeper than this fail the parse.
inline constexpr int kMaxNesting = 512;

// True when no array or object in the text nests deeper than maxNesting
// (a scan of the bytes that respects strings and escapes).
bool nestingWithin(std::string_view bytes, int maxNesting = kMaxNesting);

// Parses one JSON value; absent for a parse error, nesting deeper than
// kMaxNesting or an allocation failure. Never throws.
std::optional<Json> parse(std::string_view bytes);
inline std::optional<Json> parse(const QByteArray& bytes) {
  return parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Parses and requires a top-level object, then runs `decode(object, out)`;
// absent when either fails or anything throws.
template <class T, class F>
std::optional<T> decodeObject(std::string_view bytes, F&& decode) {
  try {
    std::optional<Json> value = parse(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    T out;
    if (!decode(*value, out)) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}
template <class T, class F>
std::optional<T> decodeObject(const QByteArray& bytes, F&& decode) {
  return decodeObject<T>(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                         std::forward<F>(decode));
}

// ---- single values -----------------------------------------------------------

// A string value as text.
bool readString(const Json& value, QString& out);
// A finite number (integer, unsigned or float; never a boolean).
bool readNumber(const Json& value, double& out);

// ---- members of an object (`object` must be an object) -----------------------

// The member, or null when it is missing or null.
const Json* member(const Json& object, const char* key);

bool requiredString(const Json& object, const char* key, QString& out);
bool optionalString(const Json& object, const char* key, std::optional<QString>& out);
bool requiredNumber(const Json& object, const char* key, double& out);
bool optionalNumber(const Json& object, const char* key, std::optional<double>& out);
// Objects and arrays: `out` points at the member (null when an optional one
// is absent).
bool requiredObject(const Json& object, const char* key, const Json*& out);
bool optionalObject(const Json& object, const char* key, const Json*& out);
bool requiredArray(const Json& object, const char* key, const Json*& out);
bool optionalArray(const Json& object, const char* key, const Json*& out);

// Decodes every element of an array with `decode(element, T&)`; a null
// element or a failing one fails the whole array.
template <class T, class F>
bool readArrayOf(const Json& array, std::vector<T>& out, F&& decode) {
  if (!array.is_array()) return false;
  out.clear();
  out.reserve(array.size());
  for (const Json& element : array) {
    if (element.is_null()) return false;
    T item;
    if (!decode(element, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

template <class T, class F>
bool requiredArrayOf(const Json& object, const char* key, std::vector<T>& out, F&& decode) {
  const Json* array = nullptr;
  if (!requiredArray(object, key, array)) return false;
  return readArrayOf(*array, out, std::forward<F>(decode));
}

template <class T, class F>
bool optionalArrayOf(const Json& object, const char* key, std::optional<std::vector<T>>& out, F&& decode) {
  const Json* array = nullptr;
  if (!optionalArray(object, key, array)) return false;
  if (!array) {
    out.reset();
    return true;
  }
  std::vector<T> items;
  if (!readArrayOf(*array, items, std::forward<F>(decode))) return false;
  out = std::move(items);
  return true;
}

// An object element decoded by `decode(object, T&)`: fails for non-objects.
template <class T, class F>
auto objectElement(F decode) {
  return [decode](const Json& element, T& out) { return element.is_object() && decode(element, out); };
}

// Arrays of strings.
bool requiredStrings(const Json& object, const char* key, std::vector<QString>& out);
bool optionalStrings(const Json& object, const char* key, std::optional<std::vector<QString>>& out);

}  // namespace StrictJson

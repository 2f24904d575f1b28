/*
 * Validates JSON values against a subset of JSON Schema and reports each failed check as a path
 * plus a message. A schema is first compiled into a tree of Node objects: scan finds one schema
 * object's keywords in a single pass, and Node::build turns them into limits, compiled patterns
 * and child nodes for anyOf, items and properties. Validator::run then walks a value and the node
 * tree together, extending a shared path such as "tags[2]" or "user.name" as it descends and
 * restoring it afterwards. CompiledSchema keeps a tree for reuse, while validate_value builds a
 * fresh one on each call.
 */
#include "corvane/tools/schema.hpp"

#include <charconv>
#include <cstring>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "corvane/regex/regex.hpp"
#include "corvane/text/format.hpp"
#include "corvane/text/unicode.hpp"

namespace corvane::tools::schema {

namespace {

// Values the library builds are at most kMaxDepth deep; a value built by hand in C++
// could be deeper, and the validator must not recurse without a bound.
constexpr std::size_t kMaxNesting = json::kMaxDepth + 1;

// Compares against a literal of known length; with the length fixed the compiler
// turns it into a couple of integer comparisons instead of a library call.
template <std::size_t N>
bool is(std::string_view s, const char (&lit)[N]) {
  // Every caller has already matched s.size() to N-1, so exactly the literal's bytes are compared
  // and nothing past s is read.
  return std::memcmp(s.data(), lit, N - 1) == 0;
}


// The keywords of one schema object, found in a single pass over its members
// (schemas have a handful of members; looking up each of the seventeen keywords
// by name would cost more than the checks themselves).
struct Keywords {
  const json::Value* any_of = nullptr;
  const json::Value* type = nullptr;
  const json::Value* minimum = nullptr;
  const json::Value* maximum = nullptr;
  const json::Value* exclusive_minimum = nullptr;
  const json::Value* exclusive_maximum = nullptr;
  const json::Value* min_length = nullptr;
  const json::Value* max_length = nullptr;
  const json::Value* pattern = nullptr;
  const json::Value* min_items = nullptr;
  const json::Value* max_items = nullptr;
  const json::Value* items = nullptr;
  const json::Value* required = nullptr;
  const json::Value* properties = nullptr;
  const json::Value* additional = nullptr;
  const json::Value* enum_ = nullptr;
  const json::Value* const_ = nullptr;
};

Keywords scan(const json::Value& schema) {
  Keywords k;
  // Only objects have members; `true`, `false`, numbers and texts accept everything.
  for (const auto& [key, v] : schema.get_ref<const json::Value::object_t&>()) {
    const std::string_view s = key;
    // Switching on the key length first means each key costs at most three literal comparisons;
    // unknown keys fall to the default and are ignored.
    switch (s.size()) {
      case 4:
        if (is(s, "type")) k.type = &v;
        else if (is(s, "enum")) k.enum_ = &v;
        break;
      case 5:
        if (is(s, "anyOf")) k.any_of = &v;
        else if (is(s, "items")) k.items = &v;
        else if (is(s, "const")) k.const_ = &v;
        break;
      case 7:
        if (is(s, "minimum")) k.minimum = &v;
        else if (is(s, "maximum")) k.maximum = &v;
        else if (is(s, "pattern")) k.pattern = &v;
        break;
      case 8:
        if (is(s, "minItems")) k.min_items = &v;
        else if (is(s, "maxItems")) k.max_items = &v;
        else if (is(s, "required")) k.required = &v;
        break;
      case 9:
        if (is(s, "minLength")) k.min_length = &v;
        else if (is(s, "maxLength")) k.max_length = &v;
        break;
      case 10:
        if (is(s, "properties")) k.properties = &v;
        break;
      case 16:
        if (is(s, "exclusiveMinimum")) k.exclusive_minimum = &v;
        else if (is(s, "exclusiveMaximum")) k.exclusive_maximum = &v;
        break;
      case 20:
        if (is(s, "additionalProperties")) k.additional = &v;
        break;
      default: break;
    }
  }
  return k;
}

const char* kind_name(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return "boolean";
    // Signed and unsigned integers both report "integer" and floats report "number", matching the
    // type names schemas use.
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned: return "integer";
    case json::Value::value_t::number_float: return "number";
    case json::Value::value_t::string: return "string";
    case json::Value::value_t::array: return "array";
    case json::Value::value_t::object: return "object";
    default: return "null";
  }
}

// A non-negative integer limit; anything else (3.0, -1, "3") is ignored.
std::optional<std::uint64_t> count_limit(const json::Value* limit) {
  if (!limit) return std::nullopt;
  // E.g. 3 gives 3, while -1 (signed) and 3.0 (float) give nullopt, so that limit imposes nothing.
  if (limit->is_number_unsigned()) return limit->get<std::uint64_t>();
  if (limit->is_number_integer()) {
    const auto n = limit->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// Structural equality where 1 and 1.0 differ (the value type's own == does not).
bool same(const json::Value& a, const json::Value& b, std::size_t depth = 0) {
  const bool ai = a.is_number_integer(), bi = b.is_number_integer();
  // Numbers compare by value only when both are integers or both are not; e.g. same(1, 1.0) is
  // false, but signed 1 and unsigned 1 are equal.
  if (a.is_number() && b.is_number()) {
    if (ai != bi) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  // Past the nesting bound, containers of the same type count as different instead of recursing
  // further.
  if (depth > kMaxNesting) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i], depth + 1)) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Pairs members by position, which works because both objects list their keys in the same
    // ascending order.
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same(ia.value(), ib.value(), depth + 1)) return false;
    }
    return true;
  }
  return a == b;
}

// Shortest round-trip text that always shows a fraction or an exponent: 2.0, 2.5,
// 1e21, 1.5e-7.
void append_float(std::string& out, double d) {
  char buf[64];
  // to_chars without a format picks the shortest round-trip text, e.g. 2.0 as "2", 1e21 as
  // "1e+21", 1.5e-7 as "1.5e-07"; the steps below give "2.0", "1e21" and "1.5e-7".
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Exponents as 1e21 / 1e-7: no plus sign, no leading zeros.
  if (auto e = s.find('e'); e != std::string::npos) {
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      neg = exp[0] == '-';
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "e" + (neg ? "-" : "") + exp;
  } else if (s.find('.') == std::string::npos && s.find("inf") == std::string::npos &&
             s.find("nan") == std::string::npos) {
    s += ".0";
  }
  out += s;
}

// Writes a value in the form used in error messages, e.g. Number(2), Number(2.5), Bool(true),
// String("a"), Object {"k": Null}. prefix only decides whether an array gets "Array " in front, so
// an enum list such as ["a", 1] renders as [String("a"), Number(1)].
void render(std::string& out, const json::Value& v, std::size_t depth, bool prefix) {
  switch (v.type()) {
    case json::Value::value_t::null: out += "Null"; return;
    case json::Value::value_t::boolean: out += v.get<bool>() ? "Bool(true)" : "Bool(false)"; return;
    case json::Value::value_t::number_unsigned:
      out += "Number(" + std::to_string(v.get<std::uint64_t>()) + ")";
      return;
    case json::Value::value_t::number_integer:
      out += "Number(" + std::to_string(v.get<std::int64_t>()) + ")";
      return;
    case json::Value::value_t::number_float:
      out += "Number(";
      append_float(out, v.get<double>());
      out += ")";
      return;
    case json::Value::value_t::string:
      out += "String(";
      text::append_debug_quoted(out, v.get_ref<const std::string&>());
      out += ")";
      return;
    case json::Value::value_t::array: {
      if (prefix) out += "Array ";
      out += '[';
      // Past the nesting bound, contents are elided as "..." so rendering stays bounded.
      if (depth > kMaxNesting) {
        out += "...]";
        return;
      }
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        render(out, e, depth + 1, true);
      }
      out += ']';
      return;
    }
    case json::Value::value_t::object: {
      out += "Object {";
      if (depth > kMaxNesting) {
        out += "...}";
        return;
      }
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        text::append_debug_quoted(out, it.key());
        out += ": ";
        render(out, it.value(), depth + 1, true);
      }
      out += '}';
      return;
    }
    default: out += "Null"; return;
  }
}

// Compiled patterns, per thread so lookups take no lock. A pattern that does not
// compile is remembered as nullopt. Bounded: past the cap the cache starts over,
// which only costs recompilation.
struct PatternCache {
  static constexpr std::size_t kCap = 256;
  std::unordered_map<std::string, std::optional<regex::Regex>> map;

  // Both compiled patterns and failures are cached, so a bad pattern is not recompiled each time.
  const std::optional<regex::Regex>& get(const std::string& pattern) {
    auto it = map.find(pattern);
    if (it != map.end()) return it->second;
    // Clearing destroys every entry, so a reference from an earlier get becomes invalid;
    // Node::build copies the Regex out before the next get.
    if (map.size() >= kCap) map.clear();
    auto compiled = regex::Regex::compile(pattern, regex::Options::untrusted());
    std::optional<regex::Regex> slot;
    if (compiled) slot.emplace(std::move(compiled).value());
    return map.emplace(pattern, std::move(slot)).first->second;
  }
};

PatternCache& pattern_cache() {
  thread_local PatternCache cache;
  return cache;
}

enum class TypeName : std::uint8_t { None, Null, Boolean, Integer, Number, String, Array, Object };

// Uses the same length-first dispatch as scan; an unknown name gives None, which accepts any
// value.
TypeName type_name(std::string_view t) {
  switch (t.size()) {
    case 4:
      if (is(t, "null")) return TypeName::Null;
      break;
    case 5:
      if (is(t, "array")) return TypeName::Array;
      break;
    case 6:
      if (is(t, "string")) return TypeName::String;
      if (is(t, "object")) return TypeName::Object;
      if (is(t, "number")) return TypeName::Number;
      break;
    case 7:
      if (is(t, "integer")) return TypeName::Integer;
      if (is(t, "boolean")) return TypeName::Boolean;
      break;
    default: break;
  }
  return TypeName::None;
}

bool has_type(TypeName t, const json::Value& v) {
  switch (t) {
    case TypeName::Null: return v.is_null();
    case TypeName::Boolean: return v.is_boolean();
    // Only integer-stored values pass "integer", so 2.0 fails where 2 passes; "number" accepts
    // both.
    case TypeName::Integer: return v.is_number_integer();
    case TypeName::Number: return v.is_number();
    case TypeName::String: return v.is_string();
    case TypeName::Array: return v.is_array();
    case TypeName::Object: return v.is_object();
    case TypeName::None: return true;
  }
  return true;
}

std::optional<double> number_limit(const json::Value* l) {
  if (!l || !l->is_number()) return std::nullopt;
  // Any number kind becomes a double, e.g. a minimum of 5 becomes 5.0; a non-number limit is
  // ignored.
  return l->get<double>();
}

}  // namespace

// One schema object with its keywords read out: what each check needs is at hand,
// patterns are compiled, and subschemas are nodes themselves. Texts and values
// point into the schema document, which outlives the node.
struct Node {
  bool active = false;      // an object schema within the nesting bound
  bool any_of_off = false;  // "anyOf" present but not an array: imposes nothing at all
  bool any_of = false;      // "anyOf" present as an array: decides alone
  std::vector<Node> branches;

  TypeName type = TypeName::None;
  // Points at the schema's own "type" text for error messages; it is set even when the name is
  // unknown and the type is None.
  const std::string* type_text = nullptr;

  std::optional<double> minimum, maximum, exclusive_minimum, exclusive_maximum;
  std::optional<std::uint64_t> min_length, max_length, min_items, max_items;

  const std::string* pattern = nullptr;  // set only when it compiled
  // Holds a copy of the cached regex, so the node does not depend on the thread's cache.
  std::optional<regex::Regex> re;

  std::unique_ptr<Node> items;  // "items" present (of any kind)

  std::vector<const std::string*> required;  // text entries of an array "required"
  bool has_properties = false;               // "properties" is an object
  std::vector<std::pair<const std::string*, Node>> properties;  // ascending key order
  bool closed = false;                       // "additionalProperties" is exactly false

  // Points at the schema's enum array; any other enum value leaves this null and imposes nothing.
  const json::Value* enum_ = nullptr;  // an array
  const json::Value* const_ = nullptr;

  static void build(Node& n, const json::Value& schema, std::size_t depth) {
    // A non-object schema, or one deeper than kMaxNesting, leaves the node inactive, and an
    // inactive node accepts every value.
    if (!schema.is_object() || depth > kMaxNesting) return;
    n.active = true;
    const Keywords kw = scan(schema);
    if (kw.any_of) {
      if (!kw.any_of->is_array()) {
        n.any_of_off = true;
        return;
      }
      n.any_of = true;
      // Each array element becomes one branch; an empty anyOf array gives no branches, so every
      // value fails it.
      n.branches.resize(kw.any_of->size());
      for (std::size_t i = 0; i < n.branches.size(); ++i) build(n.branches[i], (*kw.any_of)[i], depth + 1);
      return;  // nothing else of this schema is ever looked at
    }
    // A "type" that is not a string (such as an array of names) is ignored.
    if (kw.type && kw.type->is_string()) {
      n.type_text = kw.type->get_ptr<const std::string*>();
      n.type = type_name(*n.type_text);
    }
    n.minimum = number_limit(kw.minimum);
    n.maximum = number_limit(kw.maximum);
    n.exclusive_minimum = number_limit(kw.exclusive_minimum);
    n.exclusive_maximum = number_limit(kw.exclusive_maximum);
    n.min_length = count_limit(kw.min_length);
    n.max_length = count_limit(kw.max_length);
    n.min_items = count_limit(kw.min_items);
    n.max_items = count_limit(kw.max_items);
    if (kw.pattern && kw.pattern->is_string()) {
      const auto* text = kw.pattern->get_ptr<const std::string*>();
      // A pattern that doesn't compile is skipped silently, so `pattern` stays null and no check
      // runs.
      if (const auto& re = pattern_cache().get(*text)) {
        n.pattern = text;
        n.re = *re;
      }
    }
    if (kw.items) {
      n.items = std::make_unique<Node>();
      build(*n.items, *kw.items, depth + 1);
    }
    if (kw.required && kw.required->is_array()) {
      for (const auto& k : *kw.required) {
        if (k.is_string()) n.required.push_back(k.get_ptr<const std::string*>());
      }
    }
    if (kw.properties && kw.properties->is_object()) {
      n.has_properties = true;
      const auto& props = kw.properties->get_ref<const json::Value::object_t&>();
      // Slots are created first and each child is built in place; the stored key pointers point
      // into the schema document.
      n.properties.resize(props.size());
      std::size_t i = 0;
      for (const auto& [key, sub] : props) {
        n.properties[i].first = &key;
        build(n.properties[i].second, sub, depth + 1);
        ++i;
      }
    }
    // Only a literal false closes the object; an object given for additionalProperties is not
    // applied.
    n.closed = kw.additional && kw.additional->is_boolean() && !kw.additional->get<bool>();
    if (kw.enum_ && kw.enum_->is_array()) n.enum_ = kw.enum_;
    // Kept whatever its kind, so "const": null requires a null value.
    n.const_ = kw.const_;
  }
};

namespace {

class Validator {
 public:
  explicit Validator(Errors& errors) : errors_(errors) {}

  // Children append to `path` and cut it back before returning, so the caller always sees its own
  // path again.
  void run(const json::Value& value, const Node& n, std::string& path) {
    if (!n.active || n.any_of_off) return;

    if (n.any_of) {
      for (const auto& b : n.branches) {
        // Each branch writes to its own scratch list, which is dropped; the first branch with no
        // errors accepts the value, and otherwise one generic error is reported.
        Errors scratch;
        Validator inner(scratch);
        inner.run(value, b, path);
        if (scratch.empty()) return;
      }
      fail(path, "value does not match any of the schemas");
      return;
    }

    // A type mismatch ends this node's checks, including enum and const, so e.g. a string against
    // {"type":"integer","minimum":1} gives one error.
    if (n.type != TypeName::None && !has_type(n.type, value)) {
      fail(path, "expected type '" + *n.type_text + "', got '" + kind_name(value) + "'");
      return;
    }

    // Keywords apply only to the value's own kind, so a minimum on a string schema is ignored.
    switch (value.type()) {
      case json::Value::value_t::number_integer:
      case json::Value::value_t::number_unsigned:
      case json::Value::value_t::number_float: check_number(value, n, path); break;
      case json::Value::value_t::string: check_string(value, n, path); break;
      case json::Value::value_t::array: check_array(value, n, path); break;
      case json::Value::value_t::object: check_object(value, n, path); break;
      default: break;
    }

    // enum and const are checked after the kind checks and use `same`, so enum [1] rejects 1.0.
    if (n.enum_) {
      bool found = false;
      for (const auto& x : *n.enum_) {
        if (same(x, value)) {
          found = true;
          break;
        }
      }
      if (!found) {
        std::string msg = "value must be one of ";
        render(msg, *n.enum_, 0, false);
        fail(path, std::move(msg));
      }
    }
    if (n.const_ && !same(*n.const_, value)) {
      std::string msg = "value must be ";
      render(msg, *n.const_, 0, true);
      fail(path, std::move(msg));
    }
  }

 private:
  void fail(const std::string& path, std::string message) {
    errors_.push_back(SchemaValidationError{path, std::move(message)});
  }

  void check_number(const json::Value& value, const Node& n, const std::string& path) {
    // Every number is compared as a double; e.g. 3 passes minimum 3 but fails exclusiveMinimum 3.
    const double x = value.get<double>();
    if (n.minimum && x < *n.minimum) {
      fail(path, "value " + text::format_float(x) + " is less than minimum " + text::format_float(*n.minimum));
    }
    if (n.maximum && x > *n.maximum) {
      fail(path, "value " + text::format_float(x) + " is greater than maximum " + text::format_float(*n.maximum));
    }
    if (n.exclusive_minimum && x <= *n.exclusive_minimum) {
      fail(path, "value " + text::format_float(x) + " must be greater than " + text::format_float(*n.exclusive_minimum));
    }
    if (n.exclusive_maximum && x >= *n.exclusive_maximum) {
      fail(path, "value " + text::format_float(x) + " must be less than " + text::format_float(*n.exclusive_maximum));
    }
  }

  void check_string(const json::Value& value, const Node& n, const std::string& path) {
    const auto& s = value.get_ref<const std::string&>();
    const std::uint64_t len = s.size();  // bytes of the UTF-8 text, by definition
    // The length counts bytes, so "é" has length 2 against minLength or maxLength.
    if (n.min_length && len < *n.min_length) {
      fail(path, "string length " + std::to_string(len) + " is less than minimum " + std::to_string(*n.min_length));
    }
    if (n.max_length && len > *n.max_length) {
      fail(path, "string length " + std::to_string(len) + " is greater than maximum " + std::to_string(*n.max_length));
    }
    if (n.pattern) {
      // pattern is set only together with re, so re always holds a regex here.
      switch (n.re->search(s, 0, nullptr)) {
        case regex::Outcome::Matched: break;
        case regex::Outcome::NoMatch:
          fail(path, "string does not match pattern '" + *n.pattern + "'");
          break;
        case regex::Outcome::LimitExceeded:
          // Undecided within the step budget: the value was not shown to match.
          fail(path, "string could not be matched against pattern '" + *n.pattern + "' within the matching limit");
          break;
      }
    }
  }

  void check_array(const json::Value& value, const Node& n, std::string& path) {
    const std::uint64_t count = value.size();
    if (n.min_items && count < *n.min_items) {
      fail(path, "array length " + std::to_string(count) + " is less than minimum " + std::to_string(*n.min_items));
    }
    if (n.max_items && count > *n.max_items) {
      fail(path, "array length " + std::to_string(count) + " is greater than maximum " + std::to_string(*n.max_items));
    }
    if (n.items) {
      const std::size_t base = path.size();
      // Large enough for the decimal digits of any 64-bit index.
      char buf[24];
      for (std::size_t i = 0; i < count; ++i) {
        auto r = std::to_chars(buf, buf + sizeof buf, i);
        path += '[';
        path.append(buf, r.ptr);
        path += ']';
        // E.g. with path "tags" and i=2 the element is checked at "tags[2]", and the path is cut
        // back afterwards.
        run(value[i], *n.items, path);
        path.resize(base);
      }
    }
  }

  void check_object(const json::Value& value, const Node& n, std::string& path) {
    // Only reached when the value is an object, so the pointer is never null.
    const auto& obj = *value.get_ptr<const json::Value::object_t*>();
    // Required keys are checked even when "properties" is absent, and each missing key is its own
    // error.
    for (const std::string* key : n.required) {
      if (obj.find(*key) == obj.end()) fail(path, "missing required property '" + *key + "'");
    }
    if (!n.has_properties) return;
    // Both lists are in ascending key order, so one merged walk pairs each listed
    // property with the value's member.
    const std::size_t base = path.size();
    auto l = n.properties.begin();
    for (auto v = obj.begin(); l != n.properties.end() && v != obj.end();) {
      // E.g. properties {a, c} against members {a, b}: a matches and is checked, then c > b
      // advances the value, which ends the walk.
      const int c = l->first->compare(v->first);
      if (c < 0) {
        ++l;
      } else if (c > 0) {
        ++v;
      } else {
        // A top-level property gets no leading dot: "" becomes "name", while "user" becomes
        // "user.name".
        if (base != 0) path += '.';
        path += v->first;
        run(v->second, l->second, path);
        path.resize(base);
        ++l;
        ++v;
      }
    }
    // A second merged walk reports each member not listed in properties; with no "properties" at
    // all, every member is reported.
    if (n.closed && !obj.empty()) {
      auto p = n.properties.begin();
      for (const auto& [key, _] : obj) {
        while (p != n.properties.end() && *p->first < key) ++p;
        if (p == n.properties.end() || *p->first != key) fail(path, "additional property '" + key + "' is not allowed");
      }
    }
  }

  Errors& errors_;
};

}  // namespace

// E.g. path "user.age" gives "at 'user.age': " followed by the message.
std::string SchemaValidationError::display() const {
  if (path.empty()) return message;
  return "at '" + path + "': " + message;
}

void validate_value(const json::Value& value, const json::Value& schema, const std::string& path,
                    Errors& errors) {
  // A non-object schema adds no errors; otherwise a new node tree is built for this one call.
  if (!schema.is_object()) return;
  Node root;
  Node::build(root, schema, 0);
  std::string p = path;
  Validator(errors).run(value, root, p);
}

CompiledSchema::CompiledSchema(std::shared_ptr<const json::Value> schema)
    : schema_(std::move(schema)), root_(std::make_unique<Node>()) {
  // A null schema leaves the root inactive, so every value passes.
  if (schema_) Node::build(*root_, *schema_, 0);
}

CompiledSchema::~CompiledSchema() = default;

void CompiledSchema::validate(const json::Value& value, const std::string& path, Errors& errors) const {
  std::string p = path;
  // Copies the path so the caller's string is left untouched while the validator extends it.
  Validator(errors).run(value, *root_, p);
}

Result<void, Errors> validate_json_schema(const json::Value& value, const json::Value& schema) {
  Errors errors;
  validate_value(value, schema, "", errors);
  // An empty Result means the value passed every check.
  if (errors.empty()) return {};
  return make_err(std::move(errors));
}

// Joins the messages with "; ", e.g. "missing required property 'a'; at 'b': value must be
// Bool(true)".
std::string join(const Errors& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += "; ";
    out += errors[i].display();
  }
  return out;
}

std::string format_number(double v) { return text::format_float(v); }

std::string debug_render(const json::Value& v) {
  std::string out;
  // Top-level arrays get the "Array " prefix here, unlike the enum list in error messages.
  render(out, v, 0, true);
  return out;
}

}  // namespace corvane::tools::schema

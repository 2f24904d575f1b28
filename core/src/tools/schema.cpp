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
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned: return "integer";
    case json::Value::value_t::number_float: return "number";
    case json::Value::value_t::string: return "string";
    case json::Value::value_t::array: return "array";
    case json::Value::value_t::object: return "object";
    default: return "null";
  }
}

// Whether `v` is of the named type; nullopt when the name is not one of the seven.
std::optional<bool> type_matches(std::string_view t, const json::Value& v) {
  switch (t.size()) {
    case 4:
      if (is(t, "null")) return v.is_null();
      break;
    case 5:
      if (is(t, "array")) return v.is_array();
      break;
    case 6:
      if (is(t, "string")) return v.is_string();
      if (is(t, "object")) return v.is_object();
      if (is(t, "number")) return v.is_number();
      break;
    case 7:
      if (is(t, "integer")) return v.is_number_integer();
      if (is(t, "boolean")) return v.is_boolean();
      break;
    default: break;
  }
  return std::nullopt;
}

// A non-negative integer limit; anything else (3.0, -1, "3") is ignored.
std::optional<std::uint64_t> count_limit(const json::Value* limit) {
  if (!limit) return std::nullopt;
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
  if (a.is_number() && b.is_number()) {
    if (ai != bi) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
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
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same(ia.value(), ib.value(), depth + 1)) return false;
    }
    return true;
  }
  return a == b;
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t cp = text::decode_utf8(s, pos);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(at, pos - at));
    }
  }
  out += '"';
}

// Shortest round-trip text that always shows a fraction or an exponent: 2.0, 2.5,
// 1e21, 1.5e-7.
void append_float(std::string& out, double d) {
  char buf[64];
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
      append_quoted(out, v.get_ref<const std::string&>());
      out += ")";
      return;
    case json::Value::value_t::array: {
      if (prefix) out += "Array ";
      out += '[';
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
        append_quoted(out, it.key());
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

  const std::optional<regex::Regex>& get(const std::string& pattern) {
    auto it = map.find(pattern);
    if (it != map.end()) return it->second;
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

class Validator {
 public:
  explicit Validator(Errors& errors) : errors_(errors) {}

  void run(const json::Value& value, const json::Value& schema, std::string& path, std::size_t depth) {
    if (!schema.is_object()) return;
    if (depth > kMaxNesting) return;

    const Keywords kw = scan(schema);

    // anyOf decides alone: no other keyword of this schema is looked at.
    if (const json::Value* any = kw.any_of) {
      if (!any->is_array()) return;
      for (const auto& sub : *any) {
        Errors scratch;
        Validator inner(scratch);
        inner.run(value, sub, path, depth + 1);
        if (scratch.empty()) return;
      }
      fail(path, "value does not match any of the schemas");
      return;
    }

    if (const json::Value* t = kw.type; t && t->is_string()) {
      const auto& name = t->get_ref<const std::string&>();
      if (auto ok = type_matches(name, value); ok && !*ok) {
        fail(path, "expected type '" + name + "', got '" + kind_name(value) + "'");
        return;
      }
    }

    switch (value.type()) {
      case json::Value::value_t::number_integer:
      case json::Value::value_t::number_unsigned:
      case json::Value::value_t::number_float: check_number(value, kw, path); break;
      case json::Value::value_t::string: check_string(value, kw, path); break;
      case json::Value::value_t::array: check_array(value, kw, path, depth); break;
      case json::Value::value_t::object: check_object(value, kw, path, depth); break;
      default: break;
    }

    if (const json::Value* e = kw.enum_; e && e->is_array()) {
      bool found = false;
      for (const auto& x : *e) {
        if (same(x, value)) {
          found = true;
          break;
        }
      }
      if (!found) {
        std::string msg = "value must be one of ";
        render(msg, *e, 0, false);
        fail(path, std::move(msg));
      }
    }
    if (const json::Value* c = kw.const_; c && !same(*c, value)) {
      std::string msg = "value must be ";
      render(msg, *c, 0, true);
      fail(path, std::move(msg));
    }
  }

 private:
  void fail(const std::string& path, std::string message) {
    errors_.push_back(SchemaValidationError{path, std::move(message)});
  }

  void check_number(const json::Value& value, const Keywords& kw, const std::string& path) {
    const double x = value.get<double>();
    auto limit = [&](const json::Value* l) -> std::optional<double> {
      if (!l || !l->is_number()) return std::nullopt;
      return l->get<double>();
    };
    if (auto m = limit(kw.minimum); m && x < *m) {
      fail(path, "value " + text::format_float(x) + " is less than minimum " + text::format_float(*m));
    }
    if (auto m = limit(kw.maximum); m && x > *m) {
      fail(path, "value " + text::format_float(x) + " is greater than maximum " + text::format_float(*m));
    }
    if (auto m = limit(kw.exclusive_minimum); m && x <= *m) {
      fail(path, "value " + text::format_float(x) + " must be greater than " + text::format_float(*m));
    }
    if (auto m = limit(kw.exclusive_maximum); m && x >= *m) {
      fail(path, "value " + text::format_float(x) + " must be less than " + text::format_float(*m));
    }
  }

  void check_string(const json::Value& value, const Keywords& kw, const std::string& path) {
    const auto& s = value.get_ref<const std::string&>();
    const std::uint64_t len = s.size();  // bytes of the UTF-8 text, by definition
    if (auto m = count_limit(kw.min_length); m && len < *m) {
      fail(path, "string length " + std::to_string(len) + " is less than minimum " + std::to_string(*m));
    }
    if (auto m = count_limit(kw.max_length); m && len > *m) {
      fail(path, "string length " + std::to_string(len) + " is greater than maximum " + std::to_string(*m));
    }
    if (const json::Value* p = kw.pattern; p && p->is_string()) {
      const auto& pattern = p->get_ref<const std::string&>();
      const auto& re = pattern_cache().get(pattern);
      if (!re) return;  // not a pattern this engine reads: imposes nothing
      switch (re->search(s, 0, nullptr)) {
        case regex::Outcome::Matched: break;
        case regex::Outcome::NoMatch:
          fail(path, "string does not match pattern '" + pattern + "'");
          break;
        case regex::Outcome::LimitExceeded:
          // Undecided within the step budget: the value was not shown to match.
          fail(path, "string could not be matched against pattern '" + pattern +
                         "' within the matching limit");
          break;
      }
    }
  }

  void check_array(const json::Value& value, const Keywords& kw, std::string& path, std::size_t depth) {
    const std::uint64_t n = value.size();
    if (auto m = count_limit(kw.min_items); m && n < *m) {
      fail(path, "array length " + std::to_string(n) + " is less than minimum " + std::to_string(*m));
    }
    if (auto m = count_limit(kw.max_items); m && n > *m) {
      fail(path, "array length " + std::to_string(n) + " is greater than maximum " + std::to_string(*m));
    }
    if (const json::Value* items = kw.items) {
      const std::size_t base = path.size();
      char buf[24];
      for (std::size_t i = 0; i < n; ++i) {
        auto r = std::to_chars(buf, buf + sizeof buf, i);
        path += '[';
        path.append(buf, r.ptr);
        path += ']';
        run(value[i], *items, path, depth + 1);
        path.resize(base);
      }
    }
  }

  void check_object(const json::Value& value, const Keywords& kw, std::string& path, std::size_t depth) {
    const auto& obj = *value.get_ptr<const json::Value::object_t*>();
    if (const json::Value* req = kw.required; req && req->is_array()) {
      for (const auto& k : *req) {
        if (!k.is_string()) continue;
        const auto& key = k.get_ref<const std::string&>();
        if (obj.find(key) == obj.end()) fail(path, "missing required property '" + key + "'");
      }
    }
    const json::Value* props = kw.properties;
    if (props && !props->is_object()) props = nullptr;
    if (!props) return;
    // Both maps are in ascending key order, so one merged walk pairs each listed
    // property with the value's member (and finds the members nobody listed).
    const auto& listed = *props->get_ptr<const json::Value::object_t*>();
    const std::size_t base = path.size();
    for (auto l = listed.begin(), v = obj.begin(); l != listed.end() && v != obj.end();) {
      const int c = l->first.compare(v->first);
      if (c < 0) {
        ++l;
      } else if (c > 0) {
        ++v;
      } else {
        if (base != 0) path += '.';
        path += l->first;
        run(v->second, l->second, path, depth + 1);
        path.resize(base);
        ++l;
        ++v;
      }
    }
    const json::Value* extra = kw.additional;
    if (extra && extra->is_boolean() && !extra->get<bool>() && !obj.empty()) {
      auto l = listed.begin();
      for (const auto& [key, _] : obj) {
        while (l != listed.end() && l->first < key) ++l;
        if (l == listed.end() || l->first != key) fail(path, "additional property '" + key + "' is not allowed");
      }
    }
  }

  Errors& errors_;
};

}  // namespace

std::string SchemaValidationError::display() const {
  if (path.empty()) return message;
  return "at '" + path + "': " + message;
}

void validate_value(const json::Value& value, const json::Value& schema, const std::string& path,
                    Errors& errors) {
  std::string p = path;
  Validator(errors).run(value, schema, p, 0);
}

Result<void, Errors> validate_json_schema(const json::Value& value, const json::Value& schema) {
  Errors errors;
  validate_value(value, schema, "", errors);
  if (errors.empty()) return {};
  return make_err(std::move(errors));
}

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
  render(out, v, 0, true);
  return out;
}

}  // namespace corvane::tools::schema

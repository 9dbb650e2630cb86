#include "lib/json.h"

#include <span>
#include <vector>

namespace dariv {
namespace {

// A string literal whose characters the reader would take over unchanged: printable ASCII, no
// escape. `ordinal` counts the string literals (keys too) before it in the text.
struct PlainString {
  std::size_t ordinal;
  std::string_view chars;
};

// nlohmann's reader copies a string a byte at a time into two buffers that grow as they go; with a
// whole message of attachments in one argument that took seconds. Strings at least this long and
// plain are cut out of the text before it reads it, and put back in their place afterwards.
constexpr std::size_t kLongString = 64 * 1024;

// The long plain string literals of `text`, in order, and the text with their characters removed
// (their quotes kept). Nothing when the text has none. Only strings are scanned: outside them a
// '"' always opens one, so the literals found here are the reader's, as long as it gets that far.
struct CutText {
  std::vector<PlainString> cut;
  std::string rest;
};

CutText cut_long_strings(std::string_view text) {
  CutText out;
  if (text.size() < kLongString) return out;
  std::size_t from = 0, ordinal = 0, copied = 0;
  while (from < text.size()) {
    auto open = text.find('"', from);
    if (open == std::string_view::npos) break;
    std::size_t start = open + 1;
    auto close = text.find('"', start);
    if (close == std::string_view::npos) break;  // unterminated: the reader reports it
    bool plain = text.substr(start, close - start).find('\\') == std::string_view::npos;
    if (!plain) {
      // An escape may hide the closing quote found above; walk the literal as the reader does.
      std::size_t i = start;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (i >= text.size()) break;
      close = i;
    } else if (close - start >= kLongString) {
      unsigned bad = 0;
      for (std::size_t i = start; i < close; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bad |= static_cast<unsigned>(c < 0x20 || c >= 0x80);
      }
      if (bad == 0) {
        out.cut.push_back({ordinal, text.substr(start, close - start)});
        out.rest.append(text.substr(copied, start - copied));
        copied = close;
      }
    }
    ++ordinal;
    from = close + 1;
  }
  if (!out.cut.empty()) out.rest.append(text.substr(copied));
  return out;
}

// A DOM builder over the SAX interface: the same tree nlohmann's own parser builds, plus a note of
// every key an object held more than once. Strings cut out of the text (`cut`) go back where
// they stood.
class DuplicateAwareBuilder {
 public:
  explicit DuplicateAwareBuilder(Json& root, std::span<const PlainString> cut = {}) : root_(root), cut_(cut) {}

  // Whether every string cut out of the text went back into the tree.
  bool restored_all() const { return next_cut_ == cut_.size(); }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) {
    restore(v);
    return put(Json(std::move(v)));
  }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(std::string& k) {
    restore(k);
    Json& object = *stack_.back();
    if (object.contains(k)) {
      Json& dups = object[std::string(kDuplicateKeysMember)];
      if (!dups.is_array()) dups = Json::array();
      dups.push_back(k);
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* slot = place(Json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The reader quotes the last token it read; that may be part of a secret, so it is cut off.
    error_ = ex.what();
    if (auto cut = error_.find("; last read"); cut != std::string::npos) error_.resize(cut);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  void restore(std::string& v) {
    if (next_cut_ < cut_.size() && cut_[next_cut_].ordinal == strings_seen_) v.assign(cut_[next_cut_++].chars);
    ++strings_seen_;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  Json& root_;
  std::span<const PlainString> cut_;
  std::size_t next_cut_ = 0;
  std::size_t strings_seen_ = 0;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

Result<Json> parse_args_json(std::string_view text) {
  if (auto cut = cut_long_strings(text); !cut.cut.empty()) {
    Json root;
    DuplicateAwareBuilder builder(root, cut.cut);
    bool ok = false;
    try {
      ok = Json::sax_parse(cut.rest.begin(), cut.rest.end(), &builder);
    } catch (const std::exception&) {
    }
    if (ok && builder.restored_all()) return root;
    // Positions in the shortened text are not the caller's: the error comes from the full one.
  }
  Json root;
  DuplicateAwareBuilder builder(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& ex) {
    return make_error(std::string("invalid JSON: ") + ex.what());
  }
  if (!ok) return make_error("invalid JSON: " + builder.error());
  return root;
}

OrderedJson to_ordered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OrderedJson out = OrderedJson::object();
      for (const auto& [k, v] : value.items()) out[k] = to_ordered(v);
      return out;
    }
    case Json::value_t::array: {
      OrderedJson out = OrderedJson::array();
      for (const auto& v : value) out.push_back(to_ordered(v));
      return out;
    }
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

namespace {
// Marks a binary value as JSON text; no command result holds binary values otherwise.
constexpr std::uint64_t kJsonTextSubtype = 0x4a534f4e;  // "JSON"
}  // namespace

OrderedJson json_text_result(std::vector<std::uint8_t> text) {
  return OrderedJson::binary(std::move(text), kJsonTextSubtype);
}

const std::vector<std::uint8_t>* json_text_of(const OrderedJson& value) {
  if (!value.is_binary()) return nullptr;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kJsonTextSubtype) return nullptr;
  return &bytes;
}

std::string dump_json(const OrderedJson& value) {
  if (const auto* text = json_text_of(value)) return std::string(text->begin(), text->end());
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace dariv

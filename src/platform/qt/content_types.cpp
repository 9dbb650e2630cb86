/*
 * Looks a path's extension up in a fixed table to get its content type, and cuts the parameters
 * off such a type again.
 */
#include "platform/qt/content_types.h"

#include <QString>

#include <array>
#include <string_view>

namespace dariv {
namespace {

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// Extensions must be lower case, since the lookup folds only the path's side. The array size must
// equal the number of rows: a spare row would have an empty extension and match a path such as
// "name.", giving it an empty type.
constexpr std::array<ContentType, 25> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
    {"pdf", "application/pdf"},
}};

}  // namespace

QByteArray content_type_for(QStringView path) {
  const auto slash = path.lastIndexOf(u'/');
  const auto dot = path.lastIndexOf(u'.');
  // The dot must belong to the last path segment: in "v1.2/readme" the dot is at 2 and the slash
  // at 4, so there is no extension. Without a slash, -1 lets any dot count.
  if (dot < 0 || dot < slash) return "application/octet-stream";
  const QByteArray extension = path.mid(dot + 1).toString().toLower().toUtf8();
  for (const auto& t : kTypes)
    if (std::string_view(extension.constData(), extension.size()) == t.extension)
      return QByteArray(t.type.data(), static_cast<qsizetype>(t.type.size()));
  return "application/octet-stream";
}

QByteArray media_type_of(const QByteArray& content_type) {
  const auto semicolon = content_type.indexOf(';');
  return (semicolon < 0 ? content_type : content_type.left(semicolon)).trimmed();
}

}  // namespace dariv

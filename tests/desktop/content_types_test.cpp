// Chromium refuses a module script that is not served as JavaScript, and renders or runs nothing
// served as application/octet-stream; every file kind of the web build must map right.
#include "platform/qt/content_types.h"

#include <gtest/gtest.h>

#include <QString>

#include <cctype>
#include <string>

namespace dariv {
namespace {

// Gives paths to content_type_for and compares the complete header value, so the charset parameter
// of the text types is checked along with the type. media_type_of goes the other way and cuts such
// a value down to the bare type.
struct TypeCase {
  const char* path;
  const char* type;
};

class ContentTypeFor : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeFor, MapsTheExtension) {
  EXPECT_EQ(content_type_for(QString::fromUtf8(GetParam().path)), QByteArray(GetParam().type));
}

// Case is ignored, as MAIN.JS shows. In assets.v2/readme the dot belongs to the folder, so the
// file has no extension and gets the fallback type, as does an extension that is not known.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentTypeFor,
    testing::Values(TypeCase{"index.html", "text/html; charset=utf-8"},
                    TypeCase{"assets/main-OGr5DDTK.js", "text/javascript; charset=utf-8"},
                    TypeCase{"assets/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
                    TypeCase{"assets/MAIN.JS", "text/javascript; charset=utf-8"},
                    TypeCase{"assets/main-DTwqhr9s.css", "text/css; charset=utf-8"},
                    TypeCase{"locales/en.json", "application/json"},
                    TypeCase{"icons/logo.svg", "image/svg+xml"},
                    TypeCase{"icons/32x32.png", "image/png"},
                    TypeCase{"fonts/inter.woff2", "font/woff2"},
                    TypeCase{"assets/sqlite.wasm", "application/wasm"},
                    TypeCase{"sounds/new-mail.mp3", "audio/mpeg"},
                    TypeCase{"LICENSE", "application/octet-stream"},
                    TypeCase{"assets.v2/readme", "application/octet-stream"},
                    TypeCase{"archive.tar.zst", "application/octet-stream"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so index.html becomes
      // index_html. The results must also stay distinct from row to row.
      std::string name = info.param.path;
      // The cast matters because isalnum is undefined for negative char values.
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(MediaTypeOf, DropsParameters) {
  EXPECT_EQ(media_type_of("text/html; charset=utf-8"), "text/html");
  // A value without parameters comes back unchanged.
  EXPECT_EQ(media_type_of("image/png"), "image/png");
}

}  // namespace
}  // namespace dariv

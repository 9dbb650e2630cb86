// The Content-Type under which the asset scheme serves a file, chosen by its extension alone: the
// embedded web build is ours, so there is nothing to sniff. Module scripts are refused by Chromium
// unless served as JavaScript, so the table must know every kind of file the build emits.
#pragma once

#include <QByteArray>
#include <QStringView>

namespace dariv {

// "text/javascript; charset=utf-8" for "assets/app.js"; the extension is matched without regard to
// case; text types carry charset=utf-8 (the build writes UTF-8 only). An unknown or missing
// extension gives "application/octet-stream", which a page will not run or render as a document.
QByteArray content_type_for(QStringView path);

// The media type without parameters: "text/html" for "text/html; charset=utf-8".
QByteArray media_type_of(const QByteArray& content_type);

}  // namespace dariv

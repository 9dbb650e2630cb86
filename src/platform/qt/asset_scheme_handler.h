// Serves the embedded web application on dariv://localhost/.
//
// dariv://localhost/<path> answers with the file <root>/<path>; "/" means index.html. The root is
// a Qt resource prefix (":/web", the build embedded in the program) or, for tests, a folder. Only
// GET requests of our own origin are served: another host, a request started by a page of another
// origin, or a path that could climb out of the root (a "." or ".." segment, a backslash, a NUL)
// is refused with RequestDenied; a missing file or a folder is UrlNotFound. HTML documents get the
// content-security policy inserted as a meta element (see csp_meta.h).
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <string>
#include <variant>

namespace dariv {

// The file a request URL names, relative to the root ("index.html" for "/"), or why it is refused.
std::variant<QString, QWebEngineUrlRequestJob::Error> resolve_asset_path(const QUrl& url);

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  // Every HTML document served carries `csp` and names `cloud_origin` (the one that policy admits)
  // for the page to call.
  AssetSchemeHandler(QString root, std::string csp, std::string cloud_origin = {}, QObject* parent = nullptr);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QString root_;
  std::string csp_;
  std::string cloud_origin_;
};

}  // namespace dariv

#include "platform/qt/asset_scheme_handler.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include "platform/qt/app_scheme.h"
#include "platform/qt/content_types.h"
#include "platform/qt/csp_meta.h"

namespace dariv {

std::variant<QString, QWebEngineUrlRequestJob::Error> resolve_asset_path(const QUrl& url) {
  if (!is_app_origin(url)) return QWebEngineUrlRequestJob::RequestDenied;
  const QString path = url.path(QUrl::FullyDecoded);
  if (path.isEmpty() || path == QLatin1String("/")) return QStringLiteral("index.html");
  if (!path.startsWith(QLatin1Char('/'))) return QWebEngineUrlRequestJob::RequestDenied;
  // Chromium resolves dot segments before a request reaches us, but the decoded path may still
  // spell one ("%2e%2e"); any of these could reach outside the root, so none is served.
  if (path.contains(QLatin1Char('\\')) || path.contains(QChar(u'\0')))
    return QWebEngineUrlRequestJob::RequestDenied;
  const QString relative = path.mid(1);
  for (const QString& segment : relative.split(QLatin1Char('/'))) {
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
      return QWebEngineUrlRequestJob::RequestDenied;
  }
  if (relative.endsWith(QLatin1Char('/'))) return QWebEngineUrlRequestJob::UrlNotFound;
  return relative;
}

AssetSchemeHandler::AssetSchemeHandler(QString root, std::string csp, std::string cloud_origin, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      root_(std::move(root)),
      csp_(std::move(csp)),
      cloud_origin_(std::move(cloud_origin)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  // HEAD is how a page asks whether its origin answers before it reloads itself (after sleep, or
  // when its modules failed to load); it gets the headers of the GET and no body.
  const QByteArray method = job->requestMethod();
  const bool head = method == "HEAD";
  if (method != "GET" && !head) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The scheme is local, so Chromium already keeps web sites from loading it; this is the same
  // decision made again where we can see it. A navigation the host starts has no initiator.
  const QUrl initiator = job->initiator();
  if (!initiator.isEmpty() && !is_app_origin(initiator)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const auto resolved = resolve_asset_path(job->requestUrl());
  if (const auto* error = std::get_if<QWebEngineUrlRequestJob::Error>(&resolved)) {
    job->fail(*error);
    return;
  }
  const QString& relative = std::get<QString>(resolved);
  QFile file(root_ + QLatin1Char('/') + relative);
  if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QByteArray type = content_type_for(relative);
  QByteArray body;
  if (!head) {
    body = file.readAll();
    if (media_type_of(type) == "text/html") body = with_csp_meta(body, csp_, {{"dariv-cloud-origin", cloud_origin_}});
  }

  // The job reads the device on another thread until the job is destroyed; the buffer goes with it.
  auto* buffer = new QBuffer;
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
  job->reply(type, buffer);
}

}  // namespace dariv

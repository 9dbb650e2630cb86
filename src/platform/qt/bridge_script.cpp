/*
 * Joins two script resources into one function and wraps the text as a named engine script; a
 * failed read travels through as an error and leaves that script without source.
 */
#include "platform/qt/bridge_script.h"

#include <QFile>

namespace dariv {
namespace {

Result<QString> read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return make_error("cannot read " + path.toStdString());
  return QString::fromUtf8(file.readAll());
}

Result<QString> load_source() {
  auto channel = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!channel) return channel;
  auto bootstrap = read_resource(QStringLiteral(":/host/bridge_bootstrap.js"));
  if (!bootstrap) return bootstrap;
  // The newline ends a trailing line comment of the first file and the semicolon its last
  // statement, so the bootstrap cannot be parsed as a continuation of it.
  return QStringLiteral("(function () {\n") + *channel + QStringLiteral("\n;\n") + *bootstrap +
         QStringLiteral("\n})();\n");
}

}  // namespace

const Result<QString>& bridge_script_source() {
  // The first result is kept for the life of the process, a failure included.
  static const Result<QString> source = load_source();
  return source;
}

QWebEngineScript make_bridge_script() {
  QWebEngineScript script;
  script.setName(QStringLiteral("dariv-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  if (const auto& source = bridge_script_source()) script.setSourceCode(*source);
  return script;
}

}  // namespace dariv

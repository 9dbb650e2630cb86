// Reading and settling scripts in real pages, for the tests that run Qt WebEngine.
#pragma once

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QWebEnginePage>

#include <optional>

#include "platform/qt/web_window.h"
#include "support.h"

namespace dariv::test {

// The value of a script in the page's main world, through JSON.
inline QJsonValue eval_js(QWebEnginePage* page, const QString& expression) {
  std::optional<QVariant> result;
  QPointer<QWebEnginePage> guard(page);
  page->runJavaScript(QStringLiteral("JSON.stringify({v: (%1)})").arg(expression),
                      [&result](const QVariant& v) { result = v; });
  if (!wait_until([&] { return result.has_value() || !guard; })) return QJsonValue::Undefined;
  if (!result) return QJsonValue::Undefined;
  return QJsonDocument::fromJson(result->toString().toUtf8()).object().value("v");
}

// Settles a promise in the page: {"ok": true, "value": …} or {"ok": false, "error": "…"}.
inline QJsonObject await_js(QWebEnginePage* page, const QString& expression) {
  static int counter = 0;
  const QString slot = QStringLiteral("__settled%1").arg(++counter);
  eval_js(page, QStringLiteral("(window.%1 = null, Promise.resolve().then(() => (%2)).then("
                               "v => { window.%1 = {ok: true, value: v === undefined ? null : v}; },"
                               "e => { window.%1 = {ok: false, error: typeof e === 'string' ? e : 'not a string: ' + e}; }), 0)")
                    .arg(slot, expression));
  QJsonValue settled;
  // The page may go with its window meanwhile (a pop-out closes once its page has answered): then
  // nothing settles, and the answer is empty.
  QPointer<QWebEnginePage> guard(page);
  wait_until([&] {
    if (!guard) return true;
    settled = eval_js(guard, QStringLiteral("window.%1").arg(slot));
    return settled.isObject();
  });
  return settled.toObject();
}

inline bool wait_for_document(WebWindow* window, const QString& condition) {
  return wait_until([&] {
    return window->page() &&
           eval_js(window->page(), QStringLiteral("document.readyState === 'complete' && (%1)").arg(condition)).toBool();
  });
}

// A page that keeps the console's errors: a test ends by finding none.
class ConsoleRecordingPage : public QWebEnginePage {
 public:
  QStringList errors;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    if (level == ErrorMessageLevel) errors << QStringLiteral("%1:%2 %3").arg(source).arg(line).arg(message);
  }
};

inline void press(QObject* target, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(target, &up);
}

inline void type(QObject* target, const QString& text) {
  for (const QChar c : text) press(target, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

// Runs a web page's build script (`node <script> <out>`, from web/) and answers its error output,
// empty when it succeeded.
inline QString build_web_page(const QString& web, const QString& script, const QString& out) {
  QProcess build;
  build.setWorkingDirectory(web);
  build.start(QStringLiteral("node"), {script, out});
  if (!wait_until([&] { return build.state() == QProcess::NotRunning; }, 180000)) return QStringLiteral("the build did not end");
  if (build.exitCode() != 0) return QString::fromUtf8(build.readAllStandardError());
  return {};
}

}  // namespace dariv::test

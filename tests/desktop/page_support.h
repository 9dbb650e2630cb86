// Reading and settling scripts in real pages, for the tests that run Qt WebEngine.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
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
  wait_until([&] {
    settled = eval_js(page, QStringLiteral("window.%1").arg(slot));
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

}  // namespace dariv::test

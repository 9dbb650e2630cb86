// The main window's frame, from the navigation to its first paint, against a static page of the same
// bundle size in the same Qt view: the floor that loading, parsing and painting that many bytes
// costs. The program starts as `dariv` does (setup, database, tray, the boot of the web
// application), but serves a copy of the built application from a folder, so that the static page
// can sit beside it on the same origin.
//
// With "splash LABEL" it measures instead, on the same start, the page load until the application
// hands over to the host (close_splashscreen) with its background services and with them switched
// off, the two interleaved; LABEL names the database it started on.
//
// With "hold" it only starts the program and keeps it running until it is ended, for a DevTools
// client on the port QTWEBENGINE_REMOTE_DEBUGGING names (bench/frame_paint_trace.py).
//
// Usage: frame_paint_bench WEB_ROOT ROUNDS [splash LABEL | hold]
//   WEB_ROOT  a writable copy of web/dist; floor.html and floor.js are written into it
// Run by bench/frame_paint.sh and bench/startup_services.sh, under Xvfb, with HOME and the XDG
// folders pointing at a scratch folder.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lib/manifest.h"
#include "lib/paths.h"
#include "platform/qt/app_scheme.h"
#include "platform/qt/process_environment.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/qt_setup_host.h"
#include "platform/qt/services/desktop_services.h"
#include "platform/qt/web_window.h"
#include "platform/services/plugins.h"
#include "platform/setup.h"

namespace dariv {
namespace {

constexpr int kLoadTimeoutMs = 60'000;

// Marks, in every new document of the view, the moment the page's own element is first drawn: the
// frame's root in the application, the static page's block on the floor. A frame that holds the
// element is drawn after the animation callback that follows its insertion; a message posted from
// that callback runs once the frame is out.
constexpr char kPaintProbe[] = R"JS(
(() => {
  const target = location.pathname.endsWith("/floor.html") ? "#floor" : '[data-ui="v2"]';
  const drawn = () => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => { window.__firstPaintMs = performance.now(); };
    channel.port2.postMessage(0);
  });
  const observer = new MutationObserver(() => {
    if (!document.querySelector(target)) return;
    observer.disconnect();
    drawn();
  });
  observer.observe(document, { childList: true, subtree: true });
})();
)JS";

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The JSON value of `expression` in the window's current page.
QJsonValue evaluate(WebWindow& window, const QString& expression) {
  std::optional<QString> answer;
  QEventLoop loop;
  window.page()->runJavaScript(QStringLiteral("JSON.stringify([(%1)])").arg(expression), [&](const QVariant& v) {
    answer = v.toString();
    loop.quit();
  });
  QTimer::singleShot(5'000, &loop, &QEventLoop::quit);
  loop.exec();
  if (!answer) return QJsonValue::Undefined;
  return QJsonDocument::fromJson(answer->toUtf8()).array().at(0);
}

// Polls until `expression` gives a value that is not null; undefined when the time is up.
QJsonValue wait_for(WebWindow& window, const QString& expression, int timeout_ms = kLoadTimeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    QJsonValue value = evaluate(window, expression);
    if (!value.isNull() && !value.isUndefined()) return value;
    settle(10);
  }
  return QJsonValue::Undefined;
}

// Milliseconds from the navigation to the first paint of the page at `page`.
std::optional<double> first_paint(WebWindow& window, const QString& page) {
  // The old document answers until the new one has replaced it; it is marked so as not to count.
  evaluate(window, QStringLiteral("window.__leaving = true"));
  window.navigate(app_url(page));
  QJsonValue ms = wait_for(window, QStringLiteral("window.__leaving ? null : (window.__firstPaintMs ?? null)"));
  if (!ms.isDouble()) return std::nullopt;
  return ms.toDouble();
}

qint64 file_size(const QDir& root, const QString& path) { return QFileInfo(root.filePath(path)).size(); }

// floor.html: the application's style sheets as they are, and one module script of exactly as
// many bytes as the application's scripts that loaded before its frame was drawn: code the engine
// reads but hardly runs, ending in one block of text put on the page.
bool write_floor(const QDir& root, const std::vector<QString>& styles, qint64 script_bytes) {
  const QByteArray ending =
      "const block = document.createElement(\"div\");\n"
      "block.id = \"floor\";\n"
      "block.textContent = \"Dariv\";\n"
      "block.style.cssText = \"font: 500 22px sans-serif; padding: 12px 16px\";\n"
      "document.body.appendChild(block);\n";
  const qint64 body = std::max<qint64>(0, script_bytes - ending.size());
  QByteArray script;
  for (int i = 0;; ++i) {
    const QByteArray line =
        QStringLiteral("export function f%1(a, b) { const c = a * %1 + b; return c > 99 ? [c, \"v%1\"] : { a, b, c }; }\n")
            .arg(i)
            .toUtf8();
    if (script.size() + line.size() > body) break;
    script += line;
  }
  const qint64 rest = body - script.size();
  script += rest >= 3 ? "//" + QByteArray(rest - 3, ' ') + "\n" : QByteArray(rest, '\n');
  script += ending;

  QByteArray html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\" />\n<title>Dariv</title>\n";
  for (const auto& style : styles) html += "<link rel=\"stylesheet\" href=\"/" + style.toUtf8() + "\" />\n";
  html += "<script type=\"module\" src=\"/floor.js\"></script>\n</head>\n<body></body>\n</html>\n";

  QFile js(root.filePath(QStringLiteral("floor.js")));
  QFile page(root.filePath(QStringLiteral("floor.html")));
  return js.open(QIODevice::WriteOnly | QIODevice::Truncate) && js.write(script) == script.size() &&
         page.open(QIODevice::WriteOnly | QIODevice::Truncate) && page.write(html) == html.size();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The mean of the middle 80 %: a page load's script takes one of two times, some 40 ms apart, at
// random, and a median flips between the two whenever about half the loads took the slow one.
double trimmed_mean(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t cut = values.size() / 10;
  double sum = 0;
  for (std::size_t i = cut; i < values.size() - cut; ++i) sum += values[i];
  return sum / static_cast<double>(values.size() - 2 * cut);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "frame_paint: %s\n", what.c_str());
  return 1;
}

// The start-up's own mark, set just before it calls close_splashscreen; milliseconds from the
// navigation, or null while start-up runs.
constexpr char kSplashMark[] =
    "window.__leaving ? null : (performance.getEntriesByName('dariv:close-splashscreen')[0]?.startTime ?? null)";
// The switch the application reads once per page load (ROOT_SERVICES_OFF_KEY in rootServices.ts).
constexpr char kServicesOffKey[] = "dariv:bench:rootServicesOff";

// Milliseconds from the navigation to the main window's close_splashscreen call.
std::optional<double> splash_closed(WebWindow& window, bool services, int timeout_ms = kLoadTimeoutMs) {
  evaluate(window, services ? QStringLiteral("localStorage.removeItem('%1')").arg(kServicesOffKey)
                            : QStringLiteral("localStorage.setItem('%1', '1')").arg(kServicesOffKey));
  evaluate(window, QStringLiteral("window.__leaving = true"));
  window.navigate(app_url(QStringLiteral("index.html#/v2")));
  QJsonValue ms = wait_for(window, QString::fromUtf8(kSplashMark), timeout_ms);
  if (!ms.isDouble()) return std::nullopt;
  // What the services started in the background runs on (on a large store, reads of seconds); the
  // next load begins once it has settled, so that no load pays for the one before it.
  settle(1'000);
  return ms.toDouble();
}

int splash_rounds(WebWindow& main, int rounds, const QString& label) {
  // The program's own first start, with the services and whatever the database still asked of
  // them (an index to rebuild), is printed beside.
  const QJsonValue first = evaluate(main, QString::fromUtf8(kSplashMark));
  // One of each before the rounds, so that both have been read from disk before. They wait for
  // whatever the first start left running in the host (on a large store, its index rebuild), so
  // they may take long, and are printed beside.
  constexpr int kDrainTimeoutMs = 600'000;
  const auto warm_without = splash_closed(main, false, kDrainTimeoutMs);
  const auto warm_with = warm_without ? splash_closed(main, true, kDrainTimeoutMs) : std::nullopt;
  if (!warm_without || !warm_with) return fail("start-up did not close the splash within 600 s");
  std::vector<double> with, without;
  for (int i = 0; i < rounds; ++i) {
    // Alternate which goes first, so that neither always follows the other's background work.
    const bool services_first = i % 2 == 0;
    auto a = splash_closed(main, services_first);
    auto b = splash_closed(main, !services_first);
    if (!a || !b) return fail("start-up did not close the splash within " + std::to_string(kLoadTimeoutMs / 1000) + " s");
    with.push_back(services_first ? *a : *b);
    without.push_back(services_first ? *b : *a);
  }
  const double with_ms = trimmed_mean(with), without_ms = trimmed_mean(without);
  std::printf("startup_services: %s: page load to close_splashscreen in the Qt view, mean of the middle 80 %% of %d: with "
              "the background services %.0f ms, without them %.0f ms; ratio %.2fx (goal 1.2x); medians %.0f and %.0f ms; "
              "the program's first start %s, then the first load without them %.0f ms and with them %.0f ms\n",
              label.toUtf8().constData(), rounds, with_ms, without_ms, with_ms / without_ms, median(with), median(without),
              first.isDouble() ? QStringLiteral("%1 ms").arg(first.toDouble(), 0, 'f', 0).toUtf8().constData() : "not marked",
              *warm_without, *warm_with);
  return 0;
}

int run(int argc, char** argv) {
  const bool splash = argc == 5 && std::string(argv[3]) == "splash";
  const bool hold = argc == 4 && std::string(argv[3]) == "hold";
  if (argc != 3 && !splash && !hold) return fail("usage: frame_paint_bench WEB_ROOT ROUNDS [splash LABEL | hold]");
  const QDir root(QString::fromLocal8Bit(argv[1]));
  const int rounds = std::max(1, std::atoi(argv[2]));
  if (!root.exists(QStringLiteral("index.html"))) return fail("no index.html in " + root.path().toStdString());

  // As the program starts (src/main.cpp), without the single-instance hand-over.
  register_app_scheme();
  prepare_process_environment();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/128x128.png")));
  auto manifest = generate_app_manifest();
  if (!manifest) return fail(manifest.error());
  const std::filesystem::path data_dir = default_app_data_dir(manifest->identifier);
  if (!ensure_private_dir(data_dir)) return fail("cannot create " + data_dir.string());
  QtAppContext ctx(*manifest, data_dir, default_plugins(manifest->sql_preload.front()), root.absolutePath());
  install_desktop_services(ctx, [] {});
  ctx.open_windows();
  QtSetupHost setup(ctx, *manifest);
  if (auto done = setup_app(setup); !done) return fail("setup: " + done.error());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  WebWindow* main = ctx.web_window("main");
  if (!main) return fail("no main window");
  // Paint waits for a visible window: the application shows it once it has booted.
  if (wait_for(*main, QStringLiteral("document.visibilityState === 'visible' && !!document.querySelector('[data-ui=\"v2\"]') || null"))
          .isUndefined())
    return fail("the application did not show its frame");
  if (splash) return splash_rounds(*main, rounds, QString::fromLocal8Bit(argv[4]));
  if (hold) {
    std::printf("frame_paint: holding; the frame is shown\n");
    std::fflush(stdout);
    return QApplication::exec();
  }

  QWebEngineScript probe;
  probe.setName(QStringLiteral("first-paint-probe"));
  probe.setSourceCode(QString::fromUtf8(kPaintProbe));
  probe.setInjectionPoint(QWebEngineScript::DocumentCreation);
  probe.setWorldId(QWebEngineScript::MainWorld);
  probe.setRunsOnSubFrames(false);
  main->page()->scripts().insert(probe);

  const QString frame_page = QStringLiteral("index.html#/v2"), floor_page = QStringLiteral("floor.html");
  if (!first_paint(*main, frame_page)) return fail("no first paint of the frame");
  // What the application loaded until its frame was drawn; the floor gets as many bytes.
  QJsonValue loaded = evaluate(*main, QStringLiteral(
      "[...document.querySelectorAll('script[src]')].map(s => s.src)"
      ".concat([...document.querySelectorAll('link[rel=stylesheet], link[rel=modulepreload]')].map(l => l.href))"
      ".concat(performance.getEntriesByType('resource').filter(e => e.responseEnd <= window.__firstPaintMs)"
      ".map(e => e.name)).map(u => new URL(u).pathname.slice(1))"
      ".filter((p, i, all) => /\\.(js|css)$/.test(p) && all.indexOf(p) === i)"));
  std::vector<QString> styles;
  qint64 script_bytes = 0, style_bytes = 0;
  for (const auto& path : loaded.toArray()) {
    const QString file = path.toString();
    if (file.endsWith(QStringLiteral(".css"))) {
      styles.push_back(file);
      style_bytes += file_size(root, file);
    } else {
      script_bytes += file_size(root, file);
    }
  }
  if (script_bytes == 0) return fail("found none of the application's scripts");
  if (!write_floor(root, styles, script_bytes)) return fail("cannot write the static page");
  // The floor once too, so that both have been read from disk before.
  if (!first_paint(*main, floor_page)) return fail("no first paint of the static page");

  std::vector<double> frame, floor;
  for (int i = 0; i < rounds; ++i) {
    auto f = first_paint(*main, floor_page);
    auto a = first_paint(*main, frame_page);
    if (!f || !a) return fail("a page did not paint within " + std::to_string(kLoadTimeoutMs / 1000) + " s");
    floor.push_back(*f);
    frame.push_back(*a);
  }
  const double frame_ms = median(frame), floor_ms = median(floor);
  std::printf("frame_paint: navigation to the frame's first paint in the Qt view, median of %d: %.0f ms; a static page "
              "of the same size (%.0f kB of script, %.0f kB of style): %.0f ms; ratio %.2fx the floor's time "
              "(goal 1.5x)\n",
              rounds, frame_ms, script_bytes / 1024.0, style_bytes / 1024.0, floor_ms, frame_ms / floor_ms);
  return 0;
}

}  // namespace
}  // namespace dariv

int main(int argc, char** argv) { return dariv::run(argc, argv); }

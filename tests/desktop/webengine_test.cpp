// The bridge, the asset scheme and the windows in real Qt WebEngine pages: what a page of our
// origin can call, what a page of any other origin cannot, and how windows come and go.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QDir>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>
#include <optional>
#include <thread>

#include "db/db_service.h"
#include "gpu_recovery/gpu_recovery.h"
#include "lib/logging.h"
#include "lib/manifest.h"
#include "platform/qt/app_page.h"
#include "platform/qt/app_scheme.h"
#include "platform/qt/outside_page.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/watchdog_host.h"
#include "platform/qt/qt_setup_host.h"
#include "platform/qt/tray.h"
#include "platform/qt/web_window.h"
#include "platform/setup.h"
#include "page_support.h"
#include "support.h"
#include "source_tree.h"

namespace dariv {
namespace {

using test::await_js;
using test::eval_js;
using test::wait_for_document;
using test::wait_until;

// Answers every request with one HTML page, like any web site would: the "other origin".
class OtherSite {
 public:
  OtherSite() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          if (!socket->peek(1 << 16).contains("\r\n\r\n")) return;
          socket->readAll();
          const QByteArray body = "<!doctype html><html><head><title>other</title></head><body>other site</body></html>";
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/page").arg(server_.serverPort())); }

 private:
  QTcpServer server_;
};

class WebEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    // Chromium may still write into a profile's folders after the profile is gone, so each test's
    // folder stays until the process ends (main() removes the whole home then).
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    data_ = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QString::fromUtf8(info->name()));
    ASSERT_TRUE(QDir().mkpath(data_));
    auto manifest = generate_app_manifest();
    ASSERT_TRUE(manifest);
    manifest->windows.clear();
    PluginRegistry plugins = default_plugins(manifest->sql_preload.front());
    plugins.add(probe_.plugin());
    ctx_ = std::make_unique<QtAppContext>(*manifest, data_.toStdString(), std::move(plugins),
                                          QString::fromStdString(dariv::test::source_path("tests/desktop/web")));
  }
  void TearDown() override {
    ctx_.reset();
    probe_.join();
  }

  WebWindow* open(const std::string& label, bool visible = true, const std::string& page = "bridge.html") {
    WindowConfig config;
    config.label = label;
    config.page = page;
    config.width = 640;
    config.height = 480;
    config.visible = visible;
    WebWindow* window = ctx_->open_window(config);
    EXPECT_TRUE(window);
    EXPECT_TRUE(wait_for_document(window, "window.externalRan === true")) << label;
    return window;
  }

  QString data_;
  test::Probe probe_;
  std::unique_ptr<QtAppContext> ctx_;
};

struct CallCase {
  QString name;
  QString args;
  bool ok;
  QJsonValue value;  // the result, or the error text
};

TEST_F(WebEngineTest, CallsAreAnsweredAndPairedWithTheirCallers) {
  WebWindow* window = open("main");
  std::vector<CallCase> cases = {
      {"log_frontend_event", R"({"level":"info","message":"x"})", true, QJsonValue::Null},
      {"nope", "{}", false, "Command nope not found"},
      {"plugin:nope|x", "{}", false, "plugin nope not found"},
      {"log_frontend_event", "{", false, QJsonValue::Undefined},  // checked by prefix below
      {"plugin:probe|twice", "{}", true, "first"},
      {"plugin:probe|drop", "{}", false, "the command ended without an answer"},
  };
  // Many answers from worker threads, in whatever order they finish.
  for (int i = 0; i < 40; ++i)
    cases.push_back({"plugin:probe|echo", QStringLiteral(R"({"i":%1,"text":"é\n\"x\""})").arg(i), true,
                     QJsonObject{{"i", i}, {"text", QStringLiteral("é\n\"x\"")}}});

  QJsonArray calls;
  for (const auto& c : cases) calls.append(QJsonArray{c.name, c.args});
  const QJsonObject settled = await_js(
      window->page(),
      QStringLiteral("Promise.all(%1.map(([n, a]) => window.__DARIV_BRIDGE__.invoke(n, a).then("
                     "v => ({ok: true, v: v === undefined ? 'undefined' : v}), e => ({ok: false, v: e}))))")
          .arg(QString::fromUtf8(QJsonDocument(calls).toJson(QJsonDocument::Compact))));
  ASSERT_TRUE(settled.value("ok").toBool()) << settled.value("error").toString().toStdString();
  const QJsonArray results = settled.value("value").toArray();
  ASSERT_EQ(results.size(), static_cast<qsizetype>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const QJsonObject r = results[static_cast<qsizetype>(i)].toObject();
    SCOPED_TRACE(cases[i].name.toStdString() + " " + cases[i].args.toStdString());
    EXPECT_EQ(r.value("ok").toBool(), cases[i].ok);
    if (cases[i].value.isUndefined())
      EXPECT_TRUE(r.value("v").toString().startsWith("invalid arguments for command log_frontend_event: "));
    else
      EXPECT_EQ(r.value("v"), cases[i].value);
  }
}

TEST_F(WebEngineTest, AnAnswerMeantForThePreviousDocumentIsDropped) {
  WebWindow* window = open("main");
  QWebEnginePage* page = window->page();
  ASSERT_TRUE(await_js(page, R"(window.__DARIV_BRIDGE__.invoke("log_frontend_event", '{"level":"info","message":"x"}'))")
                  .value("ok")
                  .toBool());
  // What the transport hands the channel when a call of the page's previous document is answered
  // after a reload: a response with an id no call of this document is waiting for.
  EXPECT_EQ(eval_js(page, R"((() => {
      try {
        for (const id of [0, 1, 2, 3, 987654321])
          qt.webChannelTransport.onmessage({data: JSON.stringify({type: 10, id, data: null})});
        return "dropped";
      } catch (e) { return String(e); }
    })())")
                .toString()
                .toStdString(),
            "dropped");
  const QJsonObject after =
      await_js(page, R"(window.__DARIV_BRIDGE__.invoke("plugin:probe|echo", '{"i":7}'))");
  ASSERT_TRUE(after.value("ok").toBool()) << after.value("error").toString().toStdString();
  EXPECT_EQ(after.value("value"), (QJsonObject{{"i", 7}}));
}

TEST_F(WebEngineTest, OurPagesGetTheBridgeBeforeTheirScriptsAndUnderTheirPolicy) {
  WebWindow* window = open("main");
  QWebEnginePage* page = window->page();
  // Injected at document creation: the page's first inline script already sees it.
  EXPECT_EQ(eval_js(page, "window.bridgeAtParse").toString(), "object");
  const QJsonObject early = await_js(page, "window.earlyCall");
  EXPECT_TRUE(early.value("ok").toBool()) << early.value("error").toString().toStdString();
  // The inline script ran because its hash is in the policy; eval did not, because nothing allows it.
  EXPECT_EQ(eval_js(page, "window.evalResult").toString(), "blocked");
  EXPECT_TRUE(eval_js(page, "window.isSecureContext").toBool());
  // Qt's channel script is wrapped: it leaves no global behind.
  EXPECT_EQ(eval_js(page, "typeof QWebChannel").toString(), "undefined");
  EXPECT_FALSE(eval_js(page, "Object.keys(window).includes('__DARIV_BRIDGE__')").toBool());
  // Main frame only: the frame of our own origin inside the page has no bridge.
  EXPECT_TRUE(wait_until([&] {
    return eval_js(page, "document.querySelector('iframe').contentDocument.readyState === 'complete'").toBool();
  }));
  EXPECT_EQ(eval_js(page, "typeof document.querySelector('iframe').contentWindow.__DARIV_BRIDGE__").toString(),
            "undefined");
}

TEST_F(WebEngineTest, TheSchemeServesOurFilesWithTheirTypesAndPolicy) {
  WebWindow* window = open("main");
  // Qt 6.4 keeps the Fetch API away from custom schemes; XMLHttpRequest reaches them.
  const auto get = [&](const char* path) {
    return await_js(window->page(), QStringLiteral(R"(new Promise(resolve => {
        const x = new XMLHttpRequest();
        x.open('GET', '%1');
        x.onload = () => resolve({status: x.status, type: x.getResponseHeader('content-type'), text: x.responseText});
        x.onerror = () => resolve({status: 'failed'});
        x.send();
      }))").arg(QLatin1String(path)))
        .value("value")
        .toObject();
  };
  const QJsonObject script = get("/page.js");
  EXPECT_EQ(script.value("status").toInt(), 200);
  EXPECT_EQ(script.value("type").toString(), "text/javascript; charset=utf-8");
  EXPECT_TRUE(script.value("text").toString().startsWith("// Runs as an external classic script"));
  const QJsonObject html = get("/child.html");
  EXPECT_EQ(html.value("type").toString(), "text/html; charset=utf-8");
  EXPECT_TRUE(html.value("text").toString().contains(
      R"(<head><meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self';)"))
      << html.value("text").toString().toStdString();
  EXPECT_EQ(get("/missing.js").value("status").toString(), "failed");
  EXPECT_EQ(get("/%2e%2e/desktop/webengine_test.cpp").value("status").toString(), "failed");
}

TEST_F(WebEngineTest, TheProfileKeepsItsStorageInsideTheDataFolder) {
  WebWindow* window = open("main");
  QWebEngineProfile* profile = window->page()->profile();
  EXPECT_FALSE(profile->isOffTheRecord());
  EXPECT_EQ(profile->storageName(), "dariv");
  const QString data = QDir(data_).canonicalPath();
  EXPECT_TRUE(QDir::isAbsolutePath(profile->persistentStoragePath()));
  EXPECT_TRUE(QDir::isAbsolutePath(profile->cachePath()));
  EXPECT_TRUE(profile->persistentStoragePath().startsWith(data)) << profile->persistentStoragePath().toStdString();
  EXPECT_TRUE(profile->cachePath().startsWith(data)) << profile->cachePath().toStdString();
  // With a relative storage path this spins for ever instead of answering.
  EXPECT_EQ(eval_js(window->page(), "(sessionStorage.setItem('k', 'v'), sessionStorage.getItem('k'))").toString(),
            "v");
}

TEST_F(WebEngineTest, HostEventsReachEveryPageOfOurOriginFromAnyThread) {
  WebWindow* first = open("main");
  WebWindow* second = open("compose-1");
  OtherSite other;
  WebWindow* outside = open("thread-1");
  outside->navigate(other.url());
  ASSERT_TRUE(wait_for_document(outside, "document.body.textContent.includes('other site')"));

  std::thread([this] { ctx_->emit("probe-event", OrderedJson{{"n", 1}, {"text", "é"}}); }).join();
  const QString expected = R"([["probe-event",{"n":1,"text":"é"}]])";
  for (WebWindow* w : {first, second}) {
    EXPECT_TRUE(wait_until([&] { return eval_js(w->page(), "JSON.stringify(window.events)").toString() == expected; }))
        << w->label();
  }
}

TEST_F(WebEngineTest, APageOfAnotherOriginHasNoBridge) {
  OtherSite other;
  WebWindow* window = open("main");
  window->navigate(other.url());
  ASSERT_TRUE(wait_for_document(window, "document.body.textContent.includes('other site')"));
  QWebEnginePage* page = window->page();
  EXPECT_TRUE(qobject_cast<OutsidePage*>(page));
  EXPECT_EQ(window->bridge(), nullptr);
  EXPECT_EQ(eval_js(page, "typeof window.__DARIV_BRIDGE__").toString(), "undefined");
  EXPECT_EQ(eval_js(page, "typeof qt").toString(), "undefined");
  EXPECT_EQ(eval_js(page, "typeof QWebChannel").toString(), "undefined");
  // Nor can it read or run anything of ours.
  const QJsonObject script = await_js(page, R"(new Promise(resolve => {
      const s = document.createElement('script');
      s.src = 'dariv://localhost/page.js';
      s.onload = () => resolve('loaded');
      s.onerror = () => resolve('refused');
      document.head.appendChild(s);
    }))");
  EXPECT_EQ(script.value("value").toString(), "refused");
  const QJsonObject xhr = await_js(page, R"(new Promise(resolve => {
      const x = new XMLHttpRequest();
      x.open('GET', 'dariv://localhost/index.html');
      x.onload = () => resolve('read ' + x.status);
      x.onerror = () => resolve('refused');
      x.send();
    }))");
  EXPECT_EQ(xhr.value("value").toString(), "refused");
}

TEST_F(WebEngineTest, LeavingOurOriginDropsTheBridgeAndComingBackRestoresIt) {
  OtherSite other;
  WebWindow* window = open("main");
  QPointer<QWebEnginePage> ours = window->page();
  // The page itself navigates away, as a link would.
  eval_js(ours, QStringLiteral("(location.href = '%1', 0)").arg(other.url().toString()));
  ASSERT_TRUE(wait_until([&] { return qobject_cast<OutsidePage*>(window->page()) != nullptr; }));
  ASSERT_TRUE(wait_for_document(window, "document.body.textContent.includes('other site')"));
  EXPECT_EQ(eval_js(window->page(), "typeof window.__DARIV_BRIDGE__").toString(), "undefined");
  EXPECT_EQ(eval_js(window->page(), "typeof qt").toString(), "undefined");
  // The page that held the channel is gone, not parked.
  EXPECT_TRUE(wait_until([&] { return ours.isNull(); }));

  window->navigate(app_url("bridge.html"));
  ASSERT_TRUE(qobject_cast<AppPage*>(window->page()));
  ASSERT_TRUE(wait_for_document(window, "window.externalRan === true"));
  const QJsonObject answer = await_js(
      window->page(), R"(window.__DARIV_BRIDGE__.invoke("log_frontend_event", JSON.stringify({level: "info", message: "back"})))");
  EXPECT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
  EXPECT_TRUE(answer.value("value").isNull());
}

TEST_F(WebEngineTest, TheSplashClosedFromItsOwnPageIsGoneAndMainIsShown) {
  WebWindow* main = open("main", /*visible=*/false);
  QPointer<WebWindow> splash = open("splashscreen");
  ASSERT_TRUE(splash);
  EXPECT_EQ(eval_js(main->page(), "document.visibilityState").toString(), "hidden");

  // The call closes the very window whose bridge is running it.
  eval_js(splash->page(), R"((window.__DARIV_BRIDGE__.invoke("close_splashscreen", "{}"), 0))");
  ASSERT_TRUE(wait_until([&] { return ctx_->window("splashscreen") == nullptr; }));
  EXPECT_TRUE(wait_until([&] { return splash.isNull(); }));
  EXPECT_TRUE(main->is_visible());
  EXPECT_TRUE(wait_until([&] { return eval_js(main->page(), "document.visibilityState").toString() == "visible"; }));

  // Off the Qt thread no window is handed out: it could be destroyed while in use.
  HostWindow* seen = main;
  std::thread([&] { seen = ctx_->window("main"); }).join();
  EXPECT_EQ(seen, nullptr);
}

TEST_F(WebEngineTest, ClosingTheLastWindowIsReported) {
  int reported = 0;
  ctx_->on_last_window_closed([&] { ++reported; });
  open("main");
  open("splashscreen");
  ASSERT_TRUE(ctx_->window("splashscreen")->close());
  EXPECT_EQ(reported, 0);
  ASSERT_TRUE(ctx_->window("main")->close());
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(ctx_->window("main"), nullptr);
}

// The watchdog asks from its own thread and waits; the Qt thread must keep running meanwhile.
std::optional<Status> navigate_home_from_another_thread(QtWatchdogHost& host) {
  std::optional<Status> answer;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    answer = host.navigate_main_home();
    done = true;
  });
  wait_until([&] { return done.load(); }, 60000);
  asker.join();
  return answer;
}

TEST_F(WebEngineTest, WatchdogNavigatesTheMainViewHomeAndReportsHowTheLoadEnded) {
  OtherSite other;
  QtWatchdogHost missing(*ctx_, nullptr);
  EXPECT_FALSE(navigate_home_from_another_thread(missing)) << "no main window, no navigation";
  EXPECT_EQ(missing.marker_path(), std::filesystem::path(data_.toStdString()) / ".watchdog_restart");

  // The test web root has no start page: the load fails, and says so.
  WebWindow* window = open("main");
  window->navigate(other.url());
  ASSERT_TRUE(wait_for_document(window, "document.body.textContent.includes('other site')"));
  QtWatchdogHost without_start_page(*ctx_, nullptr);
  auto failed = navigate_home_from_another_thread(without_start_page);
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->ok());
  EXPECT_NE(failed->error().find("the start page did not load"), std::string::npos) << failed->error();

  // A web root with a start page: the view leaves the other site and the load succeeds.
  QTemporaryDir root;
  for (const QString& name : QDir(QString::fromStdString(dariv::test::source_path("tests/desktop/web"))).entryList(QDir::Files))
    ASSERT_TRUE(QFile::copy(QDir(QString::fromStdString(dariv::test::source_path("tests/desktop/web"))).filePath(name), root.filePath(name)));
  ASSERT_TRUE(QFile::copy(root.filePath(QStringLiteral("bridge.html")), root.filePath(QStringLiteral("index.html"))));
  ctx_.reset();
  auto manifest = generate_app_manifest();
  manifest->windows.clear();
  ctx_ = std::make_unique<QtAppContext>(*manifest, data_.toStdString(), default_plugins(manifest->sql_preload.front()),
                                        root.path());
  window = open("main");
  window->navigate(other.url());
  ASSERT_TRUE(wait_for_document(window, "document.body.textContent.includes('other site')"));
  QtWatchdogHost host(*ctx_, nullptr);
  auto loaded = navigate_home_from_another_thread(host);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->ok()) << loaded->error();
  EXPECT_EQ(window->page()->url(), QUrl(QStringLiteral("dariv://localhost/")));
}

TEST_F(WebEngineTest, TheCloseButtonPutsMainAwayOtherWindowsCloseForGood) {
  WebWindow* main = open("main");
  QPointer<WebWindow> compose = open("compose-1");
  // Run once without a tray host (plain Xvfb) and once beside one (desktop.webengine.tray).
  if (qEnvironmentVariableIsSet("DARIV_TEST_TRAY_HOST")) {
    ASSERT_TRUE(wait_until([] { return QtTray::available(); })) << "the tray host did not come up";
  }
  // QWidget::close is what the window manager's close button amounts to.
  EXPECT_FALSE(static_cast<QWidget*>(main)->close());
  EXPECT_EQ(ctx_->window("main"), main) << "main still exists, its page keeps running";
  if (QtTray::available()) {
    EXPECT_FALSE(main->isVisible());
  } else {
    EXPECT_TRUE(main->windowState() & Qt::WindowMinimized) << "without a tray it stays in the task bar";
  }
  // A pop-out leaves the screen at once but closes only once its page has answered that nothing it
  // holds (a send waiting out its undo delay, a draft) is left: the page is asked as before a quit.
  EXPECT_FALSE(static_cast<QWidget*>(compose.data())->close());
  EXPECT_FALSE(compose->isVisible());
  EXPECT_EQ(ctx_->window("compose-1"), compose.data()) << "closed before its page answered";
  exit_readiness().answer();
  EXPECT_TRUE(wait_until([&] { return compose.isNull(); }));
  EXPECT_EQ(ctx_->window("compose-1"), nullptr);
  // The program's own close is final, for main too (the process-control exit, the tests).
  ASSERT_TRUE(main->close());
  EXPECT_EQ(ctx_->window("main"), nullptr);
}

TEST_F(WebEngineTest, SetupBuildsTheTrayOpensTheDatabaseAndBringsAStrayMainHome) {
  OtherSite site;
  WebWindow* main = open("main");
  main->navigate(site.url());
  ASSERT_TRUE(wait_until([&] { return main->current_url().ok() && *main->current_url() == site.url().toString().toStdString(); }));
  ASSERT_TRUE(QFile::exists(QStringLiteral(":/icons/128x128.png")));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/128x128.png")));

  auto manifest = generate_app_manifest();
  ASSERT_TRUE(manifest);
  bool watchdog_started = false;
  QtSetupHost host(*ctx_, *manifest, [&](std::shared_ptr<QtWatchdogHost>) { watchdog_started = true; });
  auto done = setup_app(host);
  ASSERT_TRUE(done.ok()) << done.error();

  // The test's web root has no start page: what counts is where the page was sent.
  EXPECT_TRUE(wait_until([&] { return main->page()->requestedUrl().toString() == "dariv://localhost/"; }));
  EXPECT_TRUE(main->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(main->isVisible()) << "not started --hidden: visibility unchanged";
  ASSERT_NE(ctx_->database(), nullptr);
  EXPECT_NE(ctx_->database()->state(), nullptr);
  EXPECT_TRUE(QFile::exists(data_ + "/dariv.db"));
  EXPECT_TRUE(watchdog_started);

  ASSERT_NE(ctx_->qt_tray(), nullptr);
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& i : ctx_->qt_tray()->items()) items.emplace_back(i.id, i.text);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"show", "Show Dariv"}, {"check_mail", "Check for Mail"}, {"quit", "Quit"}}));
  EXPECT_EQ(ctx_->qt_tray()->tooltip(), "Dariv");
  ASSERT_NE(ctx_->tray("main-tray"), nullptr);
  ASSERT_TRUE(ctx_->tray("main-tray")->set_tooltip("Dariv (4)").ok());
  EXPECT_EQ(ctx_->qt_tray()->tooltip(), "Dariv (4)");

  QFile log(data_ + "/logs/dariv.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  logging::set_sinks({}, spdlog::level::info);
  EXPECT_TRUE(text.contains(QByteArray("Main webview stranded off-origin (") + site.url().toEncoded() +
                            "); navigating back to dariv://localhost/"))
      << text.toStdString();
}

TEST_F(WebEngineTest, ForceReloadNavigatesTheCallerDevtoolsOpenOnMain) {
  WebWindow* main = open("main");
  WebWindow* compose = open("compose-1", true, "bridge.html?compose=true&to=a%40b.se");
  // Not awaited: the navigation tears down the document that would receive the answer. A pop-out
  // reloads at its own address, query and all.
  eval_js(compose->page(), R"((window.externalRan = false, window.__DARIV_BRIDGE__.invoke("force_reload", "{}"), 0))");
  EXPECT_TRUE(wait_for_document(compose, "window.externalRan === true"));
  EXPECT_EQ(compose->page()->url().toString(), "dariv://localhost/bridge.html?compose=true&to=a%40b.se");
  EXPECT_NE(main->page()->requestedUrl().toString(), "dariv://localhost/");

  std::optional<CommandResult> answer;
  route_call(Call{"open_devtools", Json::object(), CallerInfo{"compose-1"},
                  Responder([&](CommandResult r) { answer = std::move(r); })},
             *ctx_);
  ASSERT_TRUE(answer && answer->ok());
  const auto views = main->findChildren<QWebEngineView*>();
  ASSERT_EQ(views.size(), 2) << "the page's view and the inspector";
  EXPECT_TRUE(views.back()->isVisible());
  EXPECT_EQ(compose->findChildren<QWebEngineView*>().size(), 1);
}

}  // namespace
}  // namespace dariv

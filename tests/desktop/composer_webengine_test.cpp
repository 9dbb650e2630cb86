// The earlier composer in the real web view, whose engine (Chromium 102) is older than any browser
// the web tests run: built as the application ships it, typed into, a template shortcut expanded,
// a file dropped, sent and undone, and painted in the light and the dark theme, with no console
// error. The screenshots are kept beside the test's output.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "page_support.h"
#include "source_tree.h"
#include "support.h"

namespace dariv {
namespace {

using test::ConsoleRecordingPage;
using test::eval_js;
using test::wait_until;

// Builds a page around the composer, loads it from a temporary folder and drives it through
// window.composerWebview, reading state() back as JSON after the steps. The page reacts in its own
// time, so most results are polled with wait_until. The steps depend on their order: the body
// typed at the start is what must reappear after sending and undoing. If state() yields no JSON
// object the result is empty, and its fields then read as an empty string, 0 or false.
QJsonObject composer_state(QWebEnginePage* page) {
  return QJsonDocument::fromJson(eval_js(page, QStringLiteral("window.composerWebview.state()")).toString().toUtf8()).object();
}

// Distinct colours in a grab of the view: a blank or black view has one or two.
int painted_colours(QWebEngineView& view) {
  // RGB32 has no varying alpha, so equal colours give equal QRgb values here and compare directly
  // with qRgb.
  const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QSet<QRgb> colours;
  // Looks at every second pixel of every second row, a quarter of the image, which is enough to
  // tell a painted view from a blank one and keeps repeated polling cheap.
  for (int y = 0; y < shot.height(); y += 2) {
    for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
  }
  return colours.size();
}

TEST(ComposerInWebView, TypesDropsSendsAndUndoesInChromium102) {
  const QString web = QString::fromStdString(test::source_path("web"));
  // The page cannot be built without the installed web packages, so the test is skipped, not
  // failed.
  if (!QFileInfo::exists(web + "/node_modules/vite/package.json")) GTEST_SKIP() << "web/node_modules is not installed";

  // Deletes the folder when it goes out of scope. It is declared before the page, so the files
  // outlast the page that loaded them.
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const QString built = test::build_web_page(web, QStringLiteral("src/kit/composer/ComposerPanel.webviewPage.build.mjs"), out.path());
  // An empty string means the build succeeded; otherwise the text says what went wrong.
  ASSERT_TRUE(built.isEmpty()) << built.toStdString();

  ConsoleRecordingPage page;
  QWebEngineView view;
  view.setPage(&page);
  view.resize(900, 700);
  view.show();
  bool loaded = false;
  // A failed load leaves loaded false, so the wait below times out.
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
  page.load(QUrl::fromLocalFile(out.filePath(QStringLiteral("index.html"))));
  ASSERT_TRUE(wait_until([&] { return loaded; }));
  // A finished load does not yet mean that the page's script has set up its hook, so this is
  // waited for separately.
  ASSERT_TRUE(wait_until([&] { return eval_js(&page, QStringLiteral("window.composerWebview !== undefined")).toBool(); }));
  EXPECT_TRUE(eval_js(&page, QStringLiteral("navigator.userAgent")).toString().contains(QStringLiteral("Chrome/102.")));

  // The comma expression makes the script's result a plain true, whatever open returns. The calls
  // below do the same.
  eval_js(&page, QStringLiteral("(window.composerWebview.open(false), true)"));
  ASSERT_TRUE(wait_until([&] { return eval_js(&page, QStringLiteral("!!document.querySelector('.kc-template-picker')")).toBool(); }));
  view.activateWindow();
  view.setFocus();
  eval_js(&page, QStringLiteral("(window.composerWebview.focusEditor(), true)"));
  // Key events go to the view's focus proxy, the inner widget that takes the input, and it may not
  // exist at once.
  ASSERT_TRUE(wait_until([&] { return view.focusProxy() != nullptr; }));
  test::type(view.focusProxy(), QStringLiteral("Hello ;ty"));
  ASSERT_TRUE(wait_until([&] { return composer_state(&page).value(QStringLiteral("bodyHtml")).toString().contains(QStringLiteral("Thanks, Me!")); }))
      << composer_state(&page).value(QStringLiteral("bodyHtml")).toString().toStdString();
  // The shortcut must be replaced by the template's text, not left standing beside it, and the
  // template also sets the subject.
  EXPECT_FALSE(composer_state(&page).value(QStringLiteral("bodyHtml")).toString().contains(QStringLiteral(";ty")));
  EXPECT_EQ(composer_state(&page).value(QStringLiteral("subject")).toString(), QStringLiteral("Thank you"));

  eval_js(&page, QStringLiteral("(window.composerWebview.drop(2048), true)"));
  ASSERT_TRUE(wait_until([&] { return composer_state(&page).value(QStringLiteral("attachments")).toInt() == 1; }));

  for (const bool dark : {false, true}) {
    eval_js(&page, QStringLiteral("(window.composerWebview.theme(%1), true)").arg(dark ? "true" : "false"));
    const QString background = eval_js(&page, QStringLiteral("getComputedStyle(document.querySelector('.kc-panel')).backgroundColor")).toString();
    EXPECT_EQ(background, dark ? QStringLiteral("rgb(24, 24, 27)") : QStringLiteral("rgb(255, 255, 255)"));
    // Painted, not only styled: the grabbed panel shows the theme's background beside the text.
    const QJsonObject box = eval_js(&page, QStringLiteral("(() => { const r = document.querySelector('.kc-editor').getBoundingClientRect();"
                                                          " return {x: Math.round(r.right - 8), y: Math.round(r.bottom - 8)}; })()"))
                                .toObject();
    const QRgb expected = dark ? qRgb(24, 24, 27) : qRgb(255, 255, 255);
    // Kept outside the lambda so that the failure message can show the values of the last attempt.
    QRgb seen = 0;
    int colours = 0;
    // The sampled point lies 8 pixels in from the editor's right and bottom edges, away from the
    // typed text: a box ending at (880, 600) gives (872, 592). Page coordinates index the image
    // directly, which holds at a display scale of 1. The colour count is needed as well, since an
    // empty white view would match the light background.
    ASSERT_TRUE(wait_until([&] {
      seen = view.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(box.value("x").toInt(), box.value("y").toInt());
      colours = painted_colours(view);
      return seen == expected && colours > 16;
    })) << "pixel " << std::hex << seen << std::dec << ", colours " << colours;
    const QString shot = QDir(qEnvironmentVariable("DARIV_TEST_OUT", QDir::currentPath()))
                             .filePath(dark ? QStringLiteral("composer_webview_dark.png") : QStringLiteral("composer_webview_light.png"));
    EXPECT_TRUE(view.grab().save(shot)) << shot.toStdString();
  }

  eval_js(&page, QStringLiteral("(window.composerWebview.click('.kc-footer .kc-button-primary'), true)"));
  ASSERT_TRUE(wait_until([&] { return composer_state(&page).value(QStringLiteral("toast")).toBool(); }));
  // Once the toast is up, the composer must already be closed.
  EXPECT_FALSE(composer_state(&page).value(QStringLiteral("isOpen")).toBool());
  eval_js(&page, QStringLiteral("(window.composerWebview.click('.kc-undo-button'), true)"));
  ASSERT_TRUE(wait_until([&] { return composer_state(&page).value(QStringLiteral("isOpen")).toBool(); }));
  EXPECT_FALSE(composer_state(&page).value(QStringLiteral("toast")).toBool());
  // Being open again does not prove that the draft came back, so the expanded template text is
  // awaited too.
  ASSERT_TRUE(wait_until([&] { return composer_state(&page).value(QStringLiteral("bodyHtml")).toString().contains(QStringLiteral("Thanks, Me!")); }));

  // Checked last, so that it covers console errors from every step above.
  EXPECT_TRUE(page.errors.isEmpty()) << page.errors.join(QStringLiteral("\n")).toStdString();
}

}  // namespace
}  // namespace dariv

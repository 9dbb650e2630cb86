// The composers' rich-text editor in the real web view, whose engine (Chromium 102) is older than
// any browser the web tests run: built as the application ships it, typed into, pasted into from
// the system clipboard (plain text, formatted text with a table, a picture) and submitted, with no
// console error. A screenshot of the result is kept beside the test's output.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSet>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "page_support.h"
#include "source_tree.h"
#include "support.h"

namespace dariv {
namespace {

using test::ConsoleRecordingPage;
using test::eval_js;
using test::press;
using test::type;
using test::wait_until;

// Mounts the editor in a page built for the test and feeds it real key events and clipboard
// content, then compares the HTML that its handle returns. The steps share one document, so each
// expected fragment builds on what was typed or pasted before. Every input is followed by a wait
// for its effect, because the next one would otherwise race with it. At the end the view is
// grabbed to show that the content was also painted.
QString editor_html(QWebEnginePage* page) {
  return eval_js(page, QStringLiteral("window.editorPage.handle().getHTML()")).toString();
}

// Polls instead of reading once, since keys and pastes reach the page asynchronously. It returns
// false when the limit passes, and the callers then print the HTML as it stands.
bool html_contains(QWebEnginePage* page, const QString& part) {
  return wait_until([&] { return editor_html(page).contains(part); }, 10000);
}

TEST(EditorInWebView, TypesPastesAndSubmitsInChromium102) {
  const QString web = QString::fromStdString(test::source_path("web"));
  if (!QFileInfo::exists(web + "/node_modules/vite/package.json")) GTEST_SKIP() << "web/node_modules is not installed";

  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const QString built = test::build_web_page(web, QStringLiteral("src/app/compose/editor/webviewPage.build.mjs"), out.path());
  ASSERT_TRUE(built.isEmpty()) << built.toStdString();

  ConsoleRecordingPage page;
  // Lets the page run a paste of its own, which the editor's Ctrl+Shift+V needs: the engine's own
  // Ctrl+Shift+V pastes text only.
  page.settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
  // JavascriptCanPaste has no effect unless this is enabled as well.
  page.settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  QWebEngineView view;
  // The view does not take ownership of the page. Being declared later, it is destroyed first,
  // while the page still exists.
  view.setPage(&page);
  view.resize(800, 600);
  view.show();
  bool loaded = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
  page.load(QUrl::fromLocalFile(out.filePath(QStringLiteral("index.html"))));
  ASSERT_TRUE(wait_until([&] { return loaded; }));
  ASSERT_TRUE(wait_until([&] { return eval_js(&page, QStringLiteral("window.editorPage !== undefined")).toBool(); }));
  const QString agent = eval_js(&page, QStringLiteral("navigator.userAgent")).toString();
  EXPECT_TRUE(agent.contains(QStringLiteral("Chrome/102."))) << agent.toStdString();

  eval_js(&page, QStringLiteral("(window.editorPage.mount({withSubmit: true}), true)"));
  view.activateWindow();
  view.setFocus();
  eval_js(&page, QStringLiteral("(window.editorPage.handle().focus(), true)"));
  ASSERT_TRUE(wait_until([&] { return view.focusProxy() != nullptr; }));
  QWidget* keys = view.focusProxy();
  // Focus on the widget is not enough: keys sent before the editor itself has focus would be lost.
  ASSERT_TRUE(wait_until([&] { return eval_js(&page, QStringLiteral("window.editorPage.handle().isFocused()")).toBool(); }));

  type(keys, QStringLiteral("Hello "));
  ASSERT_TRUE(html_contains(&page, QStringLiteral("<p>Hello </p>"))) << editor_html(&page).toStdString();

  QClipboard* clipboard = QGuiApplication::clipboard();
  // The first line joins the paragraph at the cursor and the blank line starts a new one, so
  // "Hello " becomes "Hello one", followed by a paragraph "two".
  clipboard->setText(QStringLiteral("one\n\ntwo"));
  press(keys, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(html_contains(&page, QStringLiteral("<p>Hello one</p><p>two</p>"))) << editor_html(&page).toStdString();

  // Not deleted here, because setMimeData passes ownership to the clipboard.
  auto* rich = new QMimeData;
  rich->setHtml(QStringLiteral("<p><b>bold</b> <a href=\"https://example.com/\">link</a></p>"
                               "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td></td></tr></table>"));
  // The plain version carries no bold and no link, so finding both in the result shows that the
  // HTML version was pasted.
  rich->setText(QStringLiteral("bold link\na\tb\nc"));
  clipboard->setMimeData(rich);
  press(keys, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  press(keys, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  // Waits for the last piece of the pasted content, so the HTML read next holds the whole paste.
  ASSERT_TRUE(html_contains(&page, QStringLiteral("<p>c</p>"))) << editor_html(&page).toStdString();
  const QString formatted = editor_html(&page);
  EXPECT_TRUE(formatted.contains(QStringLiteral("<strong>bold</strong>"))) << formatted.toStdString();
  EXPECT_TRUE(formatted.contains(QStringLiteral("href=\"https://example.com/\">link</a>"))) << formatted.toStdString();
  // Each table row turns into a paragraph with its cells joined by a space. The empty cell adds
  // nothing, so the second row is just c.
  EXPECT_TRUE(formatted.contains(QStringLiteral("<p>a b</p><p>c</p>"))) << formatted.toStdString();
  EXPECT_FALSE(formatted.contains(QStringLiteral("<table"))) << formatted.toStdString();

  QImage picture(120, 60, QImage::Format_RGB32);
  // One flat colour, which the pixel search below looks for exactly. PNG is lossless, so the value
  // survives the paste.
  picture.fill(QColor(208, 32, 32));
  clipboard->setImage(picture);
  press(keys, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(html_contains(&page, QStringLiteral("<img src=\"data:image/png;base64,"))) << editor_html(&page).toStdString();

  press(keys, Qt::Key_Return, Qt::ControlModifier);
  // Asks for exactly one submit, so a key press handled twice fails here.
  ASSERT_TRUE(wait_until([&] { return eval_js(&page, QStringLiteral("window.editorPage.log.submits")).toInt() == 1; }));

  // Painted: the toolbar, the text and the picture, read back from the view.
  QImage shot;
  QSet<QRgb> colours;
  bool picture_shown = false;
  ASSERT_TRUE(wait_until([&] {
    shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Both results start afresh on each attempt; otherwise colours from earlier grabs would add up
    // and a picture seen once would count for good.
    colours.clear();
    picture_shown = false;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QRgb pixel = shot.pixel(x, y);
        colours.insert(pixel);
        if (pixel == qRgb(208, 32, 32)) picture_shown = true;
      }
    }
    // The picture's colour alone could appear before the text and toolbar are drawn, so a range of
    // colours is required too.
    return picture_shown && colours.size() > 16;
  })) << "colours " << colours.size() << ", picture " << picture_shown;
  const QString shot_path = QDir(qEnvironmentVariable("DARIV_TEST_OUT", QDir::currentPath())).filePath(QStringLiteral("editor_webview.png"));
  // Saves the very grab that passed the check, not a new one.
  EXPECT_TRUE(shot.save(shot_path)) << shot_path.toStdString();
  EXPECT_TRUE(eval_js(&page, QStringLiteral("document.querySelectorAll('.v2-format-toolbar .v2-format-btn').length === 8")).toBool());

  // Comes last so that errors from mounting, pasting and submitting are all included.
  EXPECT_TRUE(page.errors.isEmpty()) << page.errors.join(QStringLiteral("\n")).toStdString();
}

}  // namespace
}  // namespace dariv

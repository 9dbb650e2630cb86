// "Copy image": the clipboard service's image write under a real X display (xvfb-run).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "lib/base64.h"
#include "lib/manifest.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/services/desktop_services.h"
#include "services_fixture.h"
#include "support.h"
#include "source_tree.h"

namespace dariv {
namespace {

// Sends image bytes through the plugin:clipboard|write_image command and reads the clipboard back,
// first in this process and then from a second run of the same test program. encoded produces the
// input in a given format, and write_image passes it on as base64 inside the command's JSON and
// returns the answer. The clipboard outlives a single test, so each writing test puts its own
// content there before it checks.
QByteArray encoded(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return out;
}

class ClipboardImageTest : public test::DesktopServicesTest {
 protected:
  void SetUp() override { start(QStringLiteral("ClipboardImage"), [] {}); }

  CommandResult write_image(const QByteArray& bytes) {
    // Stays in place if the responder is not called, so a missing answer shows up as an error with
    // this text. The responder refers to this local variable, so the command has to answer before
    // dispatch returns.
    CommandResult answer = make_error("(not answered)");
    // The view is given its size explicitly, because image bytes contain zeros that would end a C
    // string early.
    Call call{"plugin:clipboard|write_image",
              Json{{"data", encode_base64(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))}},
              CallerInfo{"main"}, Responder([&](CommandResult r) { answer = std::move(r); })};
    ctx_->plugins().dispatch(std::move(call), *ctx_);
    return answer;
  }
};

TEST_F(ClipboardImageTest, ACopiedImageOfAnyFormatLeavesOnePngItem) {
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(QColor(200, 30, 30));
  // Qt reads GIF but does not write it: a 1×1 GIF as mail carries it.
  const QByteArray gif = QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"JPEG", encoded(picture, "JPEG")}, {"GIF", gif}, {"PNG", encoded(picture, "PNG")}, {"BMP", encoded(picture, "BMP")}};
  for (const auto& [format, bytes] : cases) {
    // Replaces the previous round's image, so a write that does nothing cannot pass on old
    // content. The text must also be gone afterwards, as the formats list may hold image/png
    // alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    auto r = write_image(bytes);
    ASSERT_TRUE(r.ok()) << format << ": " << r.error();
    const QMimeData* held = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(held) << format;
    EXPECT_EQ(held->formats(), QStringList{QStringLiteral("image/png")}) << format;
    const QByteArray png = held->data(QStringLiteral("image/png"));
    EXPECT_TRUE(png.startsWith("\x89PNG")) << format;
    QImage back = QImage::fromData(png, "PNG");
    // The expected size comes from decoding the input: 40x30 for the painted picture, 1x1 for the
    // GIF. Two images that both failed to decode would have equal sizes too, hence the null check
    // that follows.
    EXPECT_EQ(back.size(), QImage::fromData(bytes).size()) << format;
    EXPECT_FALSE(back.isNull()) << format;
  }
}

// Run as a second program by the test below: what another X client finds on the clipboard.
TEST(ClipboardReader, PrintsWhatAnotherProgramFinds) {
  // An ordinary run of the suite skips this test; only the child process started below has the
  // variable set.
  if (qEnvironmentVariable("DARIV_CLIPBOARD_READER") != "1") GTEST_SKIP() << "run by CopiedJpegAsSeenByAnotherProgram";
  const QMimeData* held = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(held);
  const QImage image = QImage::fromData(held->data(QStringLiteral("image/png")), "PNG");
  // The parent test parses this line, so its form must stay in step with the regular expression
  // there. Formats are joined by commas without spaces because that expression reads them up to
  // the next space.
  std::printf("formats=%s size=%dx%d\n", held->formats().join(',').toUtf8().constData(), image.width(), image.height());
}

TEST_F(ClipboardImageTest, CopiedJpegAsSeenByAnotherProgram) {
  QImage picture(21, 13, QImage::Format_RGB32);
  picture.fill(QColor(30, 120, 200));
  ASSERT_TRUE(write_image(encoded(picture, "JPEG")).ok());
  QProcess reader;
  // Starts from the parent's environment, so the child reaches the same X display.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DARIV_CLIPBOARD_READER"), QStringLiteral("1"));
  reader.setProcessEnvironment(env);
  // The filter limits the child to the reader test; without it the child would run the whole
  // suite, this test included.
  reader.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=ClipboardReader.*"), QStringLiteral("--gtest_brief=1")});
  // The clipboard's owner answers the reader's requests from its event loop: keep it turning.
  ASSERT_TRUE(test::wait_until([&] { return reader.state() == QProcess::NotRunning; }, 60000));
  const QString out = QString::fromUtf8(reader.readAllStandardOutput());
  const auto found = QRegularExpression(QStringLiteral("formats=(\\S*) size=(\\S+)")).match(out);
  ASSERT_TRUE(found.hasMatch()) << out.toStdString();
  // Besides the data: the X selection protocol's own targets, and the image type Qt's reading
  // side makes up for any image it finds.
  const QStringList housekeeping = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "application/x-qt-image"};
  QStringList items = found.captured(1).split(',');
  // Only the exact names listed are dropped, so any other extra format stays in items and fails
  // the comparison.
  items.removeIf([&](const QString& f) { return housekeeping.contains(f); });
  EXPECT_EQ(items, QStringList{QStringLiteral("image/png")}) << out.toStdString();
  EXPECT_EQ(found.captured(2), QStringLiteral("21x13"));
}

TEST_F(ClipboardImageTest, BytesThatAreNoImageLeaveTheClipboardAlone) {
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  // Markup, a JPEG that breaks off after its first bytes, and no bytes at all must give the same
  // error. The space after \xd8 also ends the escape: a c directly behind it would be read as one
  // more hex digit.
  for (const QByteArray& bytes : {QByteArray("<svg onload=alert(1)>"), QByteArray("\xff\xd8 cut short"), QByteArray()}) {
    auto r = write_image(bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the image could not be decoded");
  }
  // A failed decode must not clear the clipboard, so the text set before the loop has to survive
  // all three attempts.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

}  // namespace
}  // namespace dariv

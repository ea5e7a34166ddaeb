// The resources in res/: the version the program shows, the icon and the
// desktop entry.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/dialog_template.h"
#include "res/version_info.h"

namespace {

// The path is relative to the source tree, whose location comes in through CORVEL_SOURCE_DIR. A
// file that can't be opened ends the whole run through qFatal, so callers never check for failure.
QByteArray ReadSource(const QString& path) {
    QFile file(QStringLiteral(CORVEL_SOURCE_DIR "/") + path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

// Malformed JSON ends the run as well. Valid JSON whose top level is not an object gives an empty
// object, and lookups in it then yield undefined values.
QJsonObject JsonOf(const QString& path) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(ReadSource(path), &error);
    if (error.error != QJsonParseError::NoError) qFatal("%s: not JSON", qPrintable(path));
    return document.object();
}

QString Dotted(const QJsonArray& numbers) {
    QStringList parts;
    for (const QJsonValue& n : numbers) parts.append(QString::number(n.toInt()));
    return parts.join(u'.');
}

// Reads two bytes, low byte first. The casts to quint8 matter where char is signed: a byte such as
// 0xE8 would otherwise be sign-extended and spoil the high half. The caller must keep at + 1
// inside the array.
quint16 Word(const QByteArray& b, int at) {
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}
// The bytes E8 02 00 00 give 0x02E8, that is 744. The high word is widened before the shift so
// that its top bit is not shifted into a signed int.
quint32 Dword(const QByteArray& b, int at) {
    return quint32(Word(b, at)) | quint32(Word(b, at + 2)) << 16;
}

}  // namespace

// Qt Test runs each private slot as a test. A failed QVERIFY or QCOMPARE returns from the slot at
// once, so later lines may rely on the checks before them.
class ResourcesTest : public QObject {
    Q_OBJECT

  private slots:
    // What the build and the program say is what res/version.json says:
    // the fields themselves go into corvel.exe's version resource, which
    // the Windows tests read back.
    void theProgramSaysWhatTheVersionFileSays() {
        const QJsonObject v = JsonOf("res/version.json");
        QCOMPARE(QStringLiteral(CORVEL_PROJECT_VERSION), Dotted(v["fileVersion"].toArray()));
        QMap<QString, QString> values;
        // Each entry is a [name, value] pair, and only the first string block is read.
        for (const QJsonValue& pair : v["stringBlocks"][0]["values"].toArray()) {
            values[pair[0].toString()] = pair[1].toString();
        }
        // A missing key reads as an empty string, so this check keeps two empty strings from
        // passing as a match.
        QVERIFY(!values["ProductVersion"].isEmpty());
        QCOMPARE(QString::fromLatin1(kProductVersion), values["ProductVersion"]);
        QVERIFY(!values["FileDescription"].isEmpty());
        QCOMPARE(QString::fromLatin1(kFileDescription), values["FileDescription"]);
    }

    // One 32 x 32 image in 16 colours: 4 bits per pixel, one plane.
    void theIconIsOneImageOf32By32In16Colours() {
        const QByteArray ico = ReadSource("res/corvel.ico");
        // File header, one directory entry and bitmap header, 62 bytes together. This keeps the
        // fixed offsets below within the data.
        QVERIFY(ico.size() > 6 + 16 + 40);
        QCOMPARE(Word(ico, 0), quint16(0));  // reserved
        QCOMPARE(Word(ico, 2), quint16(1));  // an icon
        QCOMPARE(Word(ico, 4), quint16(1));  // one image
        QCOMPARE(quint8(ico[6]), quint8(32));
        QCOMPARE(quint8(ico[7]), quint8(32));
        QCOMPARE(quint8(ico[8]), quint8(16));
        QCOMPARE(Word(ico, 10), quint16(1));  // planes
        QCOMPARE(Word(ico, 12), quint16(4));  // bits per pixel
        const quint32 size = Dword(ico, 14);
        const quint32 offset = Dword(ico, 18);
        // The image must end exactly where the file does, with nothing cut off or appended.
        QCOMPARE(qsizetype(offset + size), ico.size());
        // The bitmap: 32 wide, twice 32 high (colours and mask), 4 bits,
        // a palette of 16.
        QCOMPARE(Dword(ico, offset + 4), quint32(32));
        QCOMPARE(Dword(ico, offset + 8), quint32(64));
        QCOMPARE(Word(ico, offset + 12), quint16(1));
        QCOMPARE(Word(ico, offset + 14), quint16(4));
        // Header, palette, 32 rows of 16 bytes for the colours and 32 rows of 4 bytes for the
        // one-bit mask: 40 + 64 + 512 + 128 = 744.
        QCOMPARE(size, quint32(40 + 16 * 4 + 32 * 16 + 32 * 4));
    }

    // The committed icon and the desktop's icons are what tools/make-icon
    // draws: every size of the icon theme and a scalable one, all the same
    // picture as the About box's icon.
    void theIconsAreDrawnByTheScript() {
        // The script draws into a temporary directory, removed when the test ends, so res/ is only
        // read.
        QTemporaryDir out;
        QProcess script;
        script.start(QStringLiteral("python3"),
                     {QStringLiteral(CORVEL_SOURCE_DIR "/tools/make-icon"), out.path()});
        // False if python3 can't be started or runs longer than a minute.
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(script.exitCode(), 0);
        QStringList made;
        QDirIterator files(out.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) made.append(QDir(out.path()).relativeFilePath(files.next()));
        // Directory iteration has no fixed order, so both lists are sorted. Comparing them whole
        // catches surplus files as well as missing ones.
        made.sort();
        QStringList expected{"corvel.ico", "icons/hicolor/scalable/apps/corvel.svg"};
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            expected.append(QStringLiteral("icons/hicolor/%1x%1/apps/corvel.png").arg(size));
        }
        expected.sort();
        QCOMPARE(made, expected);
        for (const QString& name : made) {
            QFile file(out.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll() == ReadSource("res/" + name), qPrintable(name));
            if (!name.endsWith(".png")) continue;
            // The third path component holds the size: "icons/hicolor/48x48/apps/corvel.png" gives
            // "48x48", then 48.
            const int size = name.section(u'/', 2, 2).section(u'x', 0, 0).toInt();
            const QImage png(QStringLiteral(CORVEL_SOURCE_DIR "/res/") + name);
            QCOMPARE(png.size(), QSize(size, size));
            QVERIFY2(png.pixelColor(0, 0).alpha() == 0, qPrintable(name));  // transparent corner
            QVERIFY2(png.pixelColor(size / 2, size / 2).alpha() == 255, qPrintable(name));
        }
        const QImage ico(QStringLiteral(CORVEL_SOURCE_DIR "/res/corvel.ico"));
        const QImage png(
            QStringLiteral(CORVEL_SOURCE_DIR "/res/icons/hicolor/32x32/apps/corvel.png"));
        // Images in different formats compare unequal even when their pixels agree, so both are
        // converted first.
        QCOMPARE(png.convertToFormat(QImage::Format_ARGB32),
                 ico.convertToFormat(QImage::Format_ARGB32));
        // The large ones are the design blown up: a cell is a square of
        // eight pixels at 256.
        const QImage big(
            QStringLiteral(CORVEL_SOURCE_DIR "/res/icons/hicolor/256x256/apps/corvel.png"));
        for (QPoint cell : {QPoint(5, 5), QPoint(8, 12), QPoint(26, 24)}) {
            // Samples the middle of the square: cell (5, 5) covers pixels 40 to 47 each way and is
            // read at (44, 44).
            QCOMPARE(big.pixelColor(cell * 8 + QPoint(4, 4)), ico.pixelColor(cell));
        }
    }

    // The style values of the two templates, frame first, then each
    // control in template order.
    void theTemplatesCarryTheirStyleValues_data() {
        QTest::addColumn<uint>("id");
        QTest::addColumn<QList<uint>>("styles");
        QTest::newRow("101, the form")
            << 101u << QList<uint>{0x90CA00C0, 0x50020000, 0x50810084, 0x50020000, 0x50A11044,
                                   0x50010000, 0x50010000, 0x50010000, 0x50020001};
        QTest::newRow("100, the About box")
            << 100u << QList<uint>{0x80C800C0, 0x50000003, 0x50020001, 0x50030001};
    }
    void theTemplatesCarryTheirStyleValues() {
        QFETCH(uint, id);
        QFETCH(QList<uint>, styles);
        const DialogTemplate* t = FindDialogTemplate(id);
        QVERIFY(t != nullptr);
        QList<uint> found{t->style};
        // The list starts with the frame's style, so comparing it also checks the number of
        // controls: nine values mean eight controls.
        for (std::size_t i = 0; i < t->itemCount; ++i) found.append(t->items[i].style);
        QCOMPARE(found, styles);
        QCOMPARE(QByteArray(t->fontName), QByteArray("MS Sans Serif"));
        QCOMPARE(int(t->pointSize), 8);
    }

    void theDesktopEntryNamesTheForm() {
        QMap<QString, QString> entry;
        const QList<QByteArray> lines = ReadSource("res/corvel.desktop").split('\n');
        QCOMPARE(lines.first(), QByteArray("[Desktop Entry]"));
        for (const QByteArray& line : lines) {
            const qsizetype eq = line.indexOf('=');
            // Splits at the first '=', so a value may contain more of them. Lines without one, or
            // with nothing before it, are skipped.
            if (eq > 0)
                entry[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
        }
        QCOMPARE(entry["Type"], QStringLiteral("Application"));
        QCOMPARE(entry["Name"], QStringLiteral("Tamberlo News Updater"));
        QCOMPARE(entry["Exec"], QStringLiteral("corvel"));
        QCOMPARE(entry["Icon"], QStringLiteral("corvel"));
        QCOMPARE(entry["Terminal"], QStringLiteral("false"));
    }
};

// Supplies main(). The moc output is included below because the Q_OBJECT class is defined in this
// source file, not in a header.
QTEST_MAIN(ResourcesTest)
#include "resources_test.moc"

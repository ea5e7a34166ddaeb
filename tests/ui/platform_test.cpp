// The platform layer on its own: the Windows-1252 boundary, message boxes,
// command tables, the ending of dialogs and the application's run.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ansi_codec.h"
#include "platform/dialog.h"
#include "platform/qt/ansi_text.h"
#include "platform/qt/qt_message_box.h"
#include "platform/qt/qt_startup.h"
#include "platform/win_app.h"
#include "res/resource.h"
#include "screen.h"

namespace {

// A dialog whose own table takes IDOK and an id of its own; IDCANCEL
// falls through to the base table.
class TableDlg : public CDialog {
  public:
    TableDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}
    std::vector<std::string> calls;

  protected:
    const CommandTable* GetCommandTable() const override { return &kCommandTable; }
    void OnOK() override { calls.push_back("OnOK"); }
    void OnCancel() override { calls.push_back("OnCancel"); }

  private:
    void OnMine() { calls.push_back("OnMine"); }
    void OnOther() { calls.push_back("OnOther"); }

    static const Command<TableDlg> kCommands[];
    static const CommandTable kCommandTable;
};
constexpr Command<TableDlg> TableDlg::kCommands[] = {
    {IDOK, &TableDlg::OnMine},
    {77, &TableDlg::OnOther},
};
constexpr CommandTable TableDlg::kCommandTable = {&CDialog::kCommandTable,
                                                  &RunCommand<TableDlg, TableDlg::kCommands>};

// A dialog with no table of its own: the base one alone.
class PlainDlg : public CDialog {
  public:
    PlainDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}
    std::vector<std::string> calls;

  protected:
    void OnOK() override { calls.push_back("OnOK"); }
    void OnCancel() override { calls.push_back("OnCancel"); }
};

// Ends itself twice before it is even shown.
class TwiceEndedDlg : public CDialog {
  public:
    TwiceEndedDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}

  protected:
    BOOL OnInitDialog() override {
        EndDialog(5);
        EndDialog(7);
        return TRUE;
    }
};

// Shows nothing and names no main window.
class QuietApp : public CWinApp {
  public:
    explicit QuietApp(BOOL init) : init_(init) {}
    BOOL InitInstance() override { return init_; }

  private:
    BOOL init_;
};

}  // namespace

class PlatformTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { SetMessageBoxPresenter(&QtMessageBoxPresenter); }

    // Unicode to the site's bytes: what the form hands to the engine. In a
    // Windows-1252 site as it always was; in a UTF-8 site every character
    // goes as UTF-8; elsewhere only ASCII goes as itself. A cut keeps the
    // byte limit and never splits a character or a reference.
    void unicodeToAnsi_data() {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("bytes");
        const int all = 1000;
        const int cp1252 = int(TextEncoding::Windows1252);
        const int utf8 = int(TextEncoding::Utf8);
        const int other = int(TextEncoding::AsciiCompatible);
        QTest::newRow("ASCII") << cp1252 << "News 1" << all << QByteArray("News 1");
        QTest::newRow("e acute") << cp1252 << QStringLiteral("\u00e9") << all << QByteArray("\xe9");
        QTest::newRow("euro sign")
            << cp1252 << QStringLiteral("\u20ac") << all << QByteArray("\x80");
        QTest::newRow("cent sign")
            << cp1252 << QStringLiteral("\u00a2") << all << QByteArray("\xa2");
        QTest::newRow("curly quotes")
            << cp1252 << QStringLiteral("\u201cq\u201d") << all << QByteArray("\x93q\x94");
        QTest::newRow("no-break space") << cp1252 << QStringLiteral("a\u00a0b") << all
                                        << QByteArray(
                                               "a\xa0"
                                               "b");
        QTest::newRow("Greek: a reference")
            << cp1252 << QStringLiteral("\u03a9") << all << QByteArray("&#937;");
        QTest::newRow("outside the BMP: one reference")
            << cp1252 << QStringLiteral("\U0001F600") << all << QByteArray("&#128512;");
        QTest::newRow("a code point 1252 leaves undefined")
            << cp1252 << QStringLiteral("\u0081") << all << QByteArray("&#129;");
        QTest::newRow("line feed becomes CR LF") << cp1252 << "a\nb" << all << QByteArray("a\r\nb");
        QTest::newRow("paragraph separator too")
            << cp1252 << QStringLiteral("a\u2029b") << all << QByteArray("a\r\nb");
        QTest::newRow("line separator too")
            << cp1252 << QStringLiteral("a\u2028b") << all << QByteArray("a\r\nb");
        QTest::newRow("a pasted CR LF stays one break")
            << cp1252 << "a\r\nb" << all << QByteArray("a\r\nb");
        QTest::newRow("cut") << cp1252 << "abcdef" << 4 << QByteArray("abcd");
        QTest::newRow("cut between CR and LF") << cp1252 << "a\nb" << 2 << QByteArray("a\r");
        QTest::newRow("a reference is never split")
            << cp1252 << QStringLiteral("a\u03a9") << 6 << QByteArray("a");
        QTest::newRow("a reference that just fits")
            << cp1252 << QStringLiteral("a\u03a9") << 7 << QByteArray("a&#937;");
        QTest::newRow("nothing after a reference that did not fit")
            << cp1252 << QStringLiteral("\u03a9b") << 3 << QByteArray();

        QTest::newRow("UTF-8: accents, euro, quotes, cent")
            << utf8 << QStringLiteral("Caf\u00e9 \u20ac5 \u201cq\u201d \u00a2") << all
            << QByteArray(
                   "Caf\xc3\xa9 \xe2\x82\xac"
                   "5 \xe2\x80\x9cq\xe2\x80\x9d \xc2\xa2");
        QTest::newRow("UTF-8: CJK and an emoji")
            << utf8 << QStringLiteral("\u4e2d\U0001F600") << all
            << QByteArray("\xe4\xb8\xad\xf0\x9f\x98\x80");
        QTest::newRow("UTF-8: a code point 1252 leaves undefined")
            << utf8 << QStringLiteral("\u0081") << all << QByteArray("\xc2\x81");
        QTest::newRow("UTF-8: line feed becomes CR LF")
            << utf8 << "a\nb" << all << QByteArray("a\r\nb");
        QTest::newRow("UTF-8: a lone surrogate is U+FFFD")
            << utf8 << QString(QChar(0xd800)) << all << QByteArray("\xef\xbf\xbd");
        QTest::newRow("UTF-8: the limit counts bytes") << utf8 << QString(100, QChar(0x20ac)) << 254
                                                       << QByteArray("\xe2\x82\xac").repeated(84);
        QTest::newRow("UTF-8: a cut never splits a character")
            << utf8 << QStringLiteral("a\u00e9") << 2 << QByteArray("a");
        QTest::newRow("UTF-8: nor an emoji")
            << utf8 << QStringLiteral("abc\U0001F600") << 6 << QByteArray("abc");
        QTest::newRow("UTF-8: an emoji that just fits")
            << utf8 << QStringLiteral("abc\U0001F600") << 7 << QByteArray("abc\xf0\x9f\x98\x80");

        QTest::newRow("other: only ASCII is itself")
            << other << QStringLiteral("Caf\u00e9 \u20ac \u00a2\u4e2d\U0001F600") << all
            << QByteArray("Caf&#233; &#8364; &#162;&#20013;&#128512;");
        QTest::newRow("other: a reference is never split")
            << other << QStringLiteral("ab\u00e9") << 7 << QByteArray("ab");
    }
    void unicodeToAnsi() {
        QFETCH(int, encoding);
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QByteArray, bytes);
        SetTextEncoding(TextEncoding(encoding));
        const std::string out = UnicodeToAnsi(text, static_cast<std::size_t>(limit));
        SetTextEncoding(TextEncoding::Windows1252);
        QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), bytes);
    }

    // The site's bytes to Unicode: what boxes and captions show.
    void ansiToUnicode_data() {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const int cp1252 = int(TextEncoding::Windows1252);
        const int utf8 = int(TextEncoding::Utf8);
        const int other = int(TextEncoding::AsciiCompatible);
        QTest::newRow("ASCII") << cp1252 << QByteArray("Error!") << "Error!";
        QTest::newRow("accents and the euro") << cp1252 << QByteArray("Caf\xe9 \x80 5\xa2")
                                              << QStringLiteral("Caf\u00e9 \u20ac 5\u00a2");
        QTest::newRow("a byte 1252 leaves undefined") << cp1252
                                                      << QByteArray(
                                                             "a\x81"
                                                             "b")
                                                      << QStringLiteral(
                                                             "a\ufffd"
                                                             "b");
        QTest::newRow("UTF-8: a path") << utf8 << QByteArray("caf\xc3\xa9/\xe4\xb8\xad.html")
                                       << QStringLiteral("caf\u00e9/\u4e2d.html");
        QTest::newRow("UTF-8: a byte that is no UTF-8")
            << utf8 << QByteArray("caf\xe9.html") << QStringLiteral("caf\ufffd.html");
        QTest::newRow("other: as Windows-1252")
            << other << QByteArray("caf\xe9") << QStringLiteral("caf\u00e9");
    }
    void ansiToUnicode() {
        QFETCH(int, encoding);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        SetTextEncoding(TextEncoding(encoding));
        const QString shown = AnsiToUnicode(bytes.constData());
        SetTextEncoding(TextEncoding::Windows1252);
        QCOMPARE(shown, text);
    }

    // The message box: its answers to each way of dismissing it, and what
    // it shows.
    void messageBox_data() {
        QTest::addColumn<uint>("type");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        const uint yesNo = MB_YESNO | MB_ICONSTOP;
        QTest::newRow("Yes/No: Yes") << yesNo << "Yes" << IDYES;
        QTest::newRow("Yes/No: No") << yesNo << "No" << IDNO;
        QTest::newRow("Yes/No: Enter takes the default Yes") << yesNo << "Enter" << IDYES;
        QTest::newRow("Yes/No, second default: Enter is No")
            << (yesNo | MB_DEFBUTTON2) << "Enter" << IDNO;
        QTest::newRow("Yes/No: Esc is No") << yesNo << "Esc" << IDNO;
        QTest::newRow("Yes/No: the close box is No") << yesNo << "close box" << IDNO;
        QTest::newRow("OK: OK") << uint(MB_OK | MB_ICONEXCLAMATION) << "OK" << IDOK;
        QTest::newRow("OK: Enter") << uint(MB_OK | MB_ICONSTOP) << "Enter" << IDOK;
        QTest::newRow("OK: Esc") << uint(MB_OK) << "Esc" << IDOK;
        QTest::newRow("OK: the close box") << uint(MB_OK) << "close box" << IDOK;
    }
    void messageBox() {
        QFETCH(uint, type);
        QFETCH(QString, how);
        QFETCH(int, answer);
        Screen screen;
        screen.OnBox([&](QMessageBox& box) {
            if (how == "Enter") Key(&box, Qt::Key_Return);
            if (how == "Esc") Key(&box, Qt::Key_Escape);
            if (how == "close box") CloseBox(&box);
            if (how != "Enter" && how != "Esc" && how != "close box") PressButton(box, how);
        });
        screen.Start();
        const int result = MessageBox(nullptr, "Caf\xe9 \x80", "\xc0 propos", type);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(result, answer);
        const BoxSeen& seen = screen.Boxes()[0];
        QCOMPARE(seen.text, QStringLiteral("Caf\u00e9 \u20ac"));
        QCOMPARE(seen.caption, QStringLiteral("\u00c0 propos"));
        QCOMPARE(seen.owner, QString());
        const bool yesNo = (type & MB_TYPEMASK) == MB_YESNO;
        QCOMPARE(seen.buttons, yesNo ? (QStringList{"Yes", "No"}) : (QStringList{"OK"}));
        QCOMPARE(seen.focusAtOpen, seen.defaultButton);
        const QMessageBox::Icon icon = (type & MB_ICONMASK) == MB_ICONSTOP ? QMessageBox::Critical
                                       : (type & MB_ICONMASK) == MB_ICONEXCLAMATION
                                           ? QMessageBox::Warning
                                           : QMessageBox::NoIcon;
        QCOMPARE(seen.icon, icon);
    }

    // The derived table first, the base table behind it.
    void commandTables_data() {
        QTest::addColumn<bool>("ownTable");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("call");
        QTest::newRow("own entry hides the base IDOK") << true << IDOK << true << "OnMine";
        QTest::newRow("own entry") << true << 77 << true << "OnOther";
        QTest::newRow("IDCANCEL from the base table") << true << IDCANCEL << true << "OnCancel";
        QTest::newRow("no entry anywhere") << true << 5 << false << "";
        QTest::newRow("base IDOK runs the virtual OnOK") << false << IDOK << true << "OnOK";
        QTest::newRow("base IDCANCEL runs the virtual OnCancel")
            << false << IDCANCEL << true << "OnCancel";
        QTest::newRow("no entry in the base table") << false << 77 << false << "";
    }
    void commandTables() {
        QFETCH(bool, ownTable);
        QFETCH(int, id);
        QFETCH(bool, handled);
        QFETCH(QString, call);
        TableDlg withTable;
        PlainDlg plain;
        CDialog& dialog = ownTable ? static_cast<CDialog&>(withTable) : plain;
        const std::vector<std::string>& calls = ownTable ? withTable.calls : plain.calls;
        QCOMPARE(dialog.OnCommand(id) != FALSE, handled);
        const std::vector<std::string> expected =
            call.isEmpty() ? std::vector<std::string>{}
                           : std::vector<std::string>{call.toStdString()};
        QCOMPARE(calls, expected);
    }

    void aDialogEndsAtMostOnce() {
        TwiceEndedDlg dialog;
        QCOMPARE(dialog.DoModal(), 5);
    }

    void aDialogWithoutTemplateCannotBeCreated() {
        class Missing : public CDialog {
          public:
            Missing() : CDialog(999, nullptr) {}
        } dialog;
        QCOMPARE(dialog.DoModal(), CDialog::kCreateFailed);
    }

    // The base Run ends at once with code 0 when no main window was named;
    // the base ExitInstance gives the quit code.
    void theApplicationRun_data() {
        QTest::addColumn<bool>("init");
        QTest::newRow("no main window: Run ends at once") << true;
        QTest::newRow("failed initialisation: ExitInstance alone") << false;
    }
    void theApplicationRun() {
        QFETCH(bool, init);
        QuietApp app(init ? TRUE : FALSE);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(RunApplication("corvel"), 0);
        QVERIFY(clock.elapsed() < 2000);
        for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible());
        QCoreApplication::processEvents();  // an unused quit request must not linger
    }

    // Where the session names or keeps a bus, D-Bus is left to find it;
    // where it has none, the program says so before libdbus would start
    // one of its own.
    void theSessionBusIsLeftAloneOnlyWhereThereIsOne_data() {
        QTest::addColumn<QString>("address");   // DBUS_SESSION_BUS_ADDRESS before
        QTest::addColumn<QString>("runtime");   // "none", "empty" or "bus"
        QTest::addColumn<QString>("expected");  // the address afterwards
        QTest::newRow("named") << "unix:path=/run/named"
                               << "none"
                               << "unix:path=/run/named";
        QTest::newRow("named, runtime bus too") << "unix:path=/run/named"
                                                << "bus"
                                                << "unix:path=/run/named";
        QTest::newRow("in the runtime directory") << ""
                                                  << "bus"
                                                  << "";
        QTest::newRow("runtime directory without bus") << ""
                                                       << "empty"
                                                       << "disabled:";
        QTest::newRow("no runtime directory") << ""
                                              << "none"
                                              << "disabled:";
    }
    void theSessionBusIsLeftAloneOnlyWhereThereIsOne() {
        QFETCH(QString, address);
        QFETCH(QString, runtime);
        QFETCH(QString, expected);
        const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir dir;
        if (runtime == "bus") {
            // A socket where a user session keeps its bus.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un name{};
            name.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(dir.filePath("bus"));
            std::memcpy(name.sun_path, path.constData(), std::size_t(path.size()) + 1);
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) == 0);
            ::close(fd);
        }
        if (runtime == "none") {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        }
        if (address.isEmpty()) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
        }
        KeepToAbsentSessionBus();
        const QString after = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        QCOMPARE(after, expected);
    }
};

QTEST_MAIN(PlatformTest)
#include "platform_test.moc"

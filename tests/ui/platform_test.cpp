// The platform layer on its own: the text boundary, message boxes,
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

#include "engine/text_encoding.h"
#include "platform/dialog.h"
#include "platform/item_text.h"
#include "platform/qt/qt_message_box.h"
#include "platform/qt/qt_startup.h"
#include "platform/qt/qt_text.h"
#include "platform/win_app.h"
#include "res/resource.h"
#include "screen.h"
#include "tests/support/text_boundary_cases.h"

namespace {

// A dialog whose own table takes IDOK and an id of its own; IDCANCEL
// falls through to the base table.
class TableDlg : public CDialog {
  public:
    // Both fixtures reuse the About box template just to satisfy the CDialog constructor. The
    // command table tests never show these dialogs, they only hand them ids.
    TableDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}
    // Handlers append their own name here, so a test can tell which one ran, how often and in what
    // order.
    std::vector<std::string> calls;

  protected:
    // OnCommand is called through a CDialog reference, so this virtual is what makes the lookup
    // start at the derived table instead of the base one.
    const CommandTable* GetCommandTable() const override { return &kCommandTable; }
    // Records the call and leaves the base version out, so a command sent to a dialog that was
    // never shown does not try to end it.
    void OnOK() override { calls.push_back("OnOK"); }
    void OnCancel() override { calls.push_back("OnCancel"); }

  private:
    void OnMine() { calls.push_back("OnMine"); }
    void OnOther() { calls.push_back("OnOther"); }

    static const Command<TableDlg> kCommands[];
    static const CommandTable kCommandTable;
};
// IDOK is bound to OnMine on purpose: the base table answers the same id with OnOK, so the
// recorded name shows which table won. 77 appears in no other table here.
constexpr Command<TableDlg> TableDlg::kCommands[] = {
    {IDOK, &TableDlg::OnMine},
    {77, &TableDlg::OnOther},
};
// The first member links to the table to try next, the second is the function that searches this
// class's own entries. Without the link IDCANCEL would go unhandled in TableDlg.
constexpr CommandTable TableDlg::kCommandTable = {&CDialog::kCommandTable,
                                                  &RunCommand<TableDlg, &TableDlg::kCommands>};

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
    // Both calls come while DoModal is still setting the dialog up, so the first result has to be
    // remembered and the second ignored. The two values differ so that DoModal's answer shows
    // which call counted.
    BOOL OnInitDialog() override {
        EndDialog(5);
        EndDialog(7);
        return TRUE;
    }
};

// Shows nothing and names no main window.
class QuietApp : public CWinApp {
  public:
    // The argument becomes InitInstance's answer, which decides whether the run goes on to Run or
    // straight to ExitInstance.
    explicit QuietApp(BOOL init) : init_(init) {}
    BOOL InitInstance() override { return init_; }

  private:
    BOOL init_;
};

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot it is named after, which then runs once per row, so the two names must stay paired.
class PlatformTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs once before the other slots. MessageBox reaches Qt through this presenter, so
    // messageBox depends on it having been set.
    void initTestCase() { SetMessageBoxPresenter(&QtMessageBoxPresenter); }

    // What the form hands to the engine: the box's text as UTF-8, then the
    // site's bytes (the table both window systems share).
    void textBoundary_data() {
        // A row carries just an index; the test looks the case up again in the same shared table.
        QTest::addColumn<int>("row");
        const std::vector<TextBoundaryCase>& cases = TextBoundaryCases();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            QTest::newRow(cases[i].name) << static_cast<int>(i);
        }
    }
    void textBoundary() {
        QFETCH(int, row);
        const TextBoundaryCase& c = TextBoundaryCases()[static_cast<std::size_t>(row)];
        const QString text = QString::fromUtf16(c.text.data(), qsizetype(c.text.size()));
        // The buffer has one byte more than the limit passed to the encoder. The returned length
        // then trims the string to what was actually written.
        std::string out(c.limit + 1, '\0');
        out.resize(EncodeTypedText(ToUtf8(text), c.encoding, out.data(), c.limit));
        // Lengths are passed explicitly so that a NUL inside the bytes would be compared too, not
        // taken as the end.
        QCOMPARE(QByteArray(out.data(), qsizetype(out.size())),
                 QByteArray(c.bytes.data(), qsizetype(c.bytes.size())));
    }

    // The tail of GetDlgItemText: a cut keeps whole characters of UTF-8.
    void itemText_data() {
        QTest::addColumn<QByteArray>("utf8");
        // The limit is the whole buffer size with the closing NUL counted in, so a limit of 4
        // leaves room for 3 bytes of text.
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("copied");
        QTest::newRow("fits") << QByteArray("abc") << 4 << QByteArray("abc");
        QTest::newRow("cut") << QByteArray("abcdef") << 4 << QByteArray("abc");
        // The text is 4 bytes and 3 fit. The third would be the first half of a two-byte
        // character, so the copy stops after "ab".
        QTest::newRow("cut before a character")
            << QByteArray("ab\xc3\xa9") << 4 << QByteArray("ab");
        // Of the 5 bytes 4 fit, which would take in three of the emoji's four; the whole emoji is
        // dropped and "a" remains.
        QTest::newRow("cut before an emoji")
            << QByteArray("a\xf0\x9f\x98\x80") << 5 << QByteArray("a");
        // One byte more than the row above: 5 bytes of text and the NUL fill the limit of 6
        // exactly.
        QTest::newRow("an emoji that just fits")
            << QByteArray("a\xf0\x9f\x98\x80") << 6 << QByteArray("a\xf0\x9f\x98\x80");
        QTest::newRow("room for the NUL only") << QByteArray("abc") << 1 << QByteArray();
    }
    void itemText() {
        QFETCH(QByteArray, utf8);
        QFETCH(int, limit);
        QFETCH(QByteArray, copied);
        char buffer[16];
        // The filler makes sure that a NUL found after the text was written by CopyItemText and
        // was not there already. The buffer must stay larger than the biggest limit in the table.
        std::memset(buffer, 'x', sizeof buffer);
        // The returned length leaves the NUL out, so it is also the index at which the NUL must
        // stand.
        const int length = CopyItemText(
            std::string_view(utf8.constData(), std::size_t(utf8.size())), buffer, limit);
        QCOMPARE(QByteArray(buffer, length), copied);
        QCOMPARE(buffer[length], '\0');
    }

    // The dialog templates' texts are Windows-1252, whatever the site.
    void templateText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QByteArray("About") << "About";
        QTest::newRow("the copyright sign")
            << QByteArray("Copyright \xa9 1995") << QStringLiteral("Copyright \u00a9 1995");
        // Byte 0x80 tells the code pages apart: it is the euro sign in Windows-1252 but a control
        // character in Latin-1.
        QTest::newRow("accents and the euro")
            << QByteArray("Caf\xe9 \x80 5\xa2") << QStringLiteral("Caf\u00e9 \u20ac 5\u00a2");
        // The literal is split because a hex escape takes in every hex digit that follows, and "b"
        // is one. The undefined byte becomes the replacement character and the text after it
        // survives.
        QTest::newRow("a byte 1252 leaves undefined") << QByteArray(
                                                             "a\x81"
                                                             "b")
                                                      << QStringLiteral(
                                                             "a\ufffd"
                                                             "b");
    }
    void templateText() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(FromTemplateText(bytes.constData()), text);
    }

    // The message box: its answers to each way of dismissing it, and what
    // it shows.
    void messageBox_data() {
        QTest::addColumn<uint>("type");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        // A uint, because the values streamed into a row must match the column's type exactly; the
        // OK rows below cast for the same reason.
        const uint yesNo = MB_YESNO | MB_ICONSTOP;
        QTest::newRow("Yes/No: Yes") << yesNo << "Yes" << IDYES;
        QTest::newRow("Yes/No: No") << yesNo << "No" << IDNO;
        QTest::newRow("Yes/No: Enter takes the default Yes") << yesNo << "Enter" << IDYES;
        // The same key as the row above gives the other answer, so Enter has to follow the default
        // button and not a fixed one.
        QTest::newRow("Yes/No, second default: Enter is No")
            << (yesNo | MB_DEFBUTTON2) << "Enter" << IDNO;
        QTest::newRow("Yes/No: Esc is No") << yesNo << "Esc" << IDNO;
        QTest::newRow("Yes/No: the close box is No") << yesNo << "close box" << IDNO;
        QTest::newRow("OK: OK") << uint(MB_OK | MB_ICONEXCLAMATION) << "OK" << IDOK;
        QTest::newRow("OK: Enter") << uint(MB_OK | MB_ICONSTOP) << "Enter" << IDOK;
        // With a single button there is nothing to cancel, so Esc and the close box both answer
        // IDOK.
        QTest::newRow("OK: Esc") << uint(MB_OK) << "Esc" << IDOK;
        QTest::newRow("OK: the close box") << uint(MB_OK) << "close box" << IDOK;
    }
    void messageBox() {
        QFETCH(uint, type);
        QFETCH(QString, how);
        QFETCH(int, answer);
        Screen screen;
        // MessageBox does not return until the box is dismissed, so the dismissal is set up
        // beforehand and acts on the box once it is open.
        screen.OnBox([&](QMessageBox& box) {
            if (how == "Enter") Key(&box, Qt::Key_Return);
            if (how == "Esc") Key(&box, Qt::Key_Escape);
            if (how == "close box") CloseBox(&box);
            // Any other value of "how" is the label of the button to press.
            if (how != "Enter" && how != "Esc" && how != "close box") PressButton(box, how);
        });
        screen.Start();
        // Text comes before caption, both in UTF-8. Non-ASCII characters in each show that both
        // are decoded.
        const int result = MessageBox(nullptr, "Caf\xc3\xa9 \xe2\x82\xac", "\xc3\x80 propos", type);
        // A failed check leaves the function here, before the record of the first box is read.
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(result, answer);
        const BoxSeen& seen = screen.Boxes()[0];
        QCOMPARE(seen.text, QStringLiteral("Caf\u00e9 \u20ac"));
        QCOMPARE(seen.caption, QStringLiteral("\u00c0 propos"));
        QCOMPARE(seen.owner, QString());
        // The mask strips the icon and default-button bits, so a type with MB_DEFBUTTON2 still
        // counts as Yes/No.
        const bool yesNo = (type & MB_TYPEMASK) == MB_YESNO;
        QCOMPARE(seen.buttons, yesNo ? (QStringList{"Yes", "No"}) : (QStringList{"OK"}));
        QCOMPARE(seen.focusAtOpen, seen.defaultButton);
        // A plain MB_OK has no icon bits and falls through to NoIcon.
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
        // If the base table were searched first, this row would record OnOK.
        QTest::newRow("own entry hides the base IDOK") << true << IDOK << true << "OnMine";
        QTest::newRow("own entry") << true << 77 << true << "OnOther";
        QTest::newRow("IDCANCEL from the base table") << true << IDCANCEL << true << "OnCancel";
        // An empty call means that no handler may run, and OnCommand must report the id as not
        // handled.
        QTest::newRow("no entry anywhere") << true << 5 << false << "";
        QTest::newRow("base IDOK runs the virtual OnOK") << false << IDOK << true << "OnOK";
        QTest::newRow("base IDCANCEL runs the virtual OnCancel")
            << false << IDCANCEL << true << "OnCancel";
        // 77 is known to TableDlg's table alone, so a plain dialog must turn it down.
        QTest::newRow("no entry in the base table") << false << 77 << false << "";
    }
    void commandTables() {
        QFETCH(bool, ownTable);
        QFETCH(int, id);
        QFETCH(bool, handled);
        QFETCH(QString, call);
        TableDlg withTable;
        PlainDlg plain;
        // The cast gives both branches the common type CDialog&, so the command goes through the
        // base interface whichever dialog is picked.
        CDialog& dialog = ownTable ? static_cast<CDialog&>(withTable) : plain;
        const std::vector<std::string>& calls = ownTable ? withTable.calls : plain.calls;
        QCOMPARE(dialog.OnCommand(id) != FALSE, handled);
        // Comparing the whole list also catches a handler that ran twice or a second one that ran
        // after it.
        const std::vector<std::string> expected =
            call.isEmpty() ? std::vector<std::string>{}
                           : std::vector<std::string>{call.toStdString()};
        QCOMPARE(calls, expected);
    }

    void aDialogEndsAtMostOnce() {
        // OnInitDialog asks for 5 and then 7; DoModal must return 5.
        TwiceEndedDlg dialog;
        QCOMPARE(dialog.DoModal(), 5);
    }

    void aDialogWithoutTemplateCannotBeCreated() {
        class Missing : public CDialog {
          public:
            // No dialog template goes by this id, so DoModal has to report the failure through its
            // own code instead of a dialog result.
            Missing() : CDialog(999, nullptr) {}
        } dialog;
        QCOMPARE(dialog.DoModal(), CDialog::kCreateFailed);
    }

    // The base Run ends at once with code 0 when no main window was named;
    // the base ExitInstance gives the quit code.
    void theApplicationRun_data() {
        QTest::addColumn<bool>("init");
        // Both rows end with code 0 but by different routes: here InitInstance succeeds and Run is
        // entered, below it is skipped.
        QTest::newRow("no main window: Run ends at once") << true;
        QTest::newRow("failed initialisation: ExitInstance alone") << false;
    }
    void theApplicationRun() {
        QFETCH(bool, init);
        // The object is not passed to RunApplication, but it must exist before that call and
        // outlive it.
        QuietApp app(init ? TRUE : FALSE);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(RunApplication("corvel"), 0);
        // The exit code alone would not show a run that waited for a while before giving up.
        QVERIFY(clock.elapsed() < 2000);
        for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible());
        QCoreApplication::processEvents();  // an unused quit request must not linger
    }

    // Where the session names or keeps a bus, D-Bus is left to find it;
    // where it has none, the program says so before libdbus would start
    // one of its own.
    void theSessionBusIsLeftAloneOnlyWhereThereIsOne_data() {
        // An empty address stands for a variable that is not set at all.
        QTest::addColumn<QString>("address");   // DBUS_SESSION_BUS_ADDRESS before
        QTest::addColumn<QString>("runtime");   // "none", "empty" or "bus"
        QTest::addColumn<QString>("expected");  // the address afterwards
        QTest::newRow("named") << "unix:path=/run/named"
                               << "none"
                               << "unix:path=/run/named";
        // An address that is already named wins, even with a bus socket in the runtime directory.
        QTest::newRow("named, runtime bus too") << "unix:path=/run/named"
                                                << "bus"
                                                << "unix:path=/run/named";
        QTest::newRow("in the runtime directory") << ""
                                                  << "bus"
                                                  << "";
        // The directory exists but holds no socket, so the directory alone must not count as a
        // bus.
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
        // The directory and any socket file in it are removed when the test returns.
        QTemporaryDir dir;
        if (runtime == "bus") {
            // A socket where a user session keeps its bus.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un name{};
            name.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(dir.filePath("bus"));
            // The extra byte copies the path's closing NUL.
            std::memcpy(name.sun_path, path.constData(), std::size_t(path.size()) + 1);
            // Binding creates the socket file, which stays after the descriptor is closed. Nobody
            // listens on it, so the bus has to be recognised without a connection being answered.
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) == 0);
            ::close(fd);
        }
        if (runtime == "none") {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            // "empty" and "bus" both come here; they differ only in whether the socket was made
            // above.
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        }
        if (address.isEmpty()) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
        }
        KeepToAbsentSessionBus();
        // Reads an unset variable as an empty string, which is what the row with a bus in the
        // runtime directory expects.
        const QString after = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        // The saved values are written back before the comparison, because a failing QCOMPARE
        // returns at once and would skip anything after it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        QCOMPARE(after, expected);
    }
};

// Supplies main with a QApplication, which the dialogs and message boxes need. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(PlatformTest)
#include "platform_test.moc"

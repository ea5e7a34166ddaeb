// The platform layer on its own: the Windows-1252 boundary, message boxes,
// command tables, the ending of dialogs and the application's run.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/qt/ansi_text.h"
#include "platform/qt/qt_message_box.h"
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

    // Unicode to Windows-1252: what the form hands to the engine.
    void unicodeToAnsi_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("bytes");
        const int all = 1000;
        QTest::newRow("ASCII") << "News 1" << all << QByteArray("News 1");
        QTest::newRow("e acute") << QStringLiteral("\u00e9") << all << QByteArray("\xe9");
        QTest::newRow("euro sign") << QStringLiteral("\u20ac") << all << QByteArray("\x80");
        QTest::newRow("cent sign") << QStringLiteral("\u00a2") << all << QByteArray("\xa2");
        QTest::newRow("curly quotes")
            << QStringLiteral("\u201cq\u201d") << all << QByteArray("\x93q\x94");
        QTest::newRow("no-break space") << QStringLiteral("a\u00a0b") << all
                                        << QByteArray(
                                               "a\xa0"
                                               "b");
        QTest::newRow("Greek: a reference")
            << QStringLiteral("\u03a9") << all << QByteArray("&#937;");
        QTest::newRow("outside the BMP: one reference")
            << QStringLiteral("\U0001F600") << all << QByteArray("&#128512;");
        QTest::newRow("a code point 1252 leaves undefined")
            << QStringLiteral("\u0081") << all << QByteArray("&#129;");
        QTest::newRow("line feed becomes CR LF") << "a\nb" << all << QByteArray("a\r\nb");
        QTest::newRow("paragraph separator too")
            << QStringLiteral("a\u2029b") << all << QByteArray("a\r\nb");
        QTest::newRow("line separator too")
            << QStringLiteral("a\u2028b") << all << QByteArray("a\r\nb");
        QTest::newRow("a pasted CR LF stays one break") << "a\r\nb" << all << QByteArray("a\r\nb");
        QTest::newRow("cut") << "abcdef" << 4 << QByteArray("abcd");
        QTest::newRow("cut between CR and LF") << "a\nb" << 2 << QByteArray("a\r");
        QTest::newRow("a reference is never split")
            << QStringLiteral("a\u03a9") << 6 << QByteArray("a");
        QTest::newRow("a reference that just fits")
            << QStringLiteral("a\u03a9") << 7 << QByteArray("a&#937;");
        QTest::newRow("nothing after a reference that did not fit")
            << QStringLiteral("\u03a9b") << 3 << QByteArray();
    }
    void unicodeToAnsi() {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QByteArray, bytes);
        const std::string out = UnicodeToAnsi(text, static_cast<std::size_t>(limit));
        QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), bytes);
    }

    // Windows-1252 to Unicode: what boxes and captions show.
    void ansiToUnicode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QByteArray("Error!") << "Error!";
        QTest::newRow("accents and the euro")
            << QByteArray("Caf\xe9 \x80 5\xa2") << QStringLiteral("Caf\u00e9 \u20ac 5\u00a2");
        QTest::newRow("a byte 1252 leaves undefined") << QByteArray(
                                                             "a\x81"
                                                             "b")
                                                      << QStringLiteral(
                                                             "a\ufffd"
                                                             "b");
    }
    void ansiToUnicode() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(AnsiToUnicode(bytes.constData()), text);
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
};

QTEST_MAIN(PlatformTest)
#include "platform_test.moc"

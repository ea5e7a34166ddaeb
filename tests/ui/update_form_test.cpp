// The update form: its keys, its states, what Update reads and hands on,
// and the boxes it shows.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "platform/qt/qt_message_box.h"
#include "res/resource.h"
#include "screen.h"
#include "site.h"
#include "tests/support/required.h"
#include "ui/update_dlg.h"

namespace {

// Looks a control up by id and casts it. The result is null when the form has no such control and
// also when the control is of another class, since qobject_cast passes null on. The two lookups
// below work the same way.
QPlainTextEdit* Edit(QWidget* form, int id) {
    return qobject_cast<QPlainTextEdit*>(ControlOf(form, id));
}
QLineEdit* Line(QWidget* form, int id) {
    return qobject_cast<QLineEdit*>(ControlOf(form, id));
}
QPushButton* Button(QWidget* form, int id) {
    return qobject_cast<QPushButton*>(ControlOf(form, id));
}
// What box `id` holds: the headline box is one line, the text box many.
QString Text(QWidget* form, int id) {
    // Line gives null for the text box, so that case falls through to Edit, whose result is used
    // unchecked. The id must therefore name one of the two edit boxes.
    if (QLineEdit* line = Line(form, id)) return line->text();
    return Edit(form, id)->toPlainText();
}
// ControlOf finds controls by an object name that is the id in decimal, so this name is the id as
// text: "1000" means the headline box and "1001" the text box. Empty when nothing in the window
// has the focus.
QString FocusId(QWidget* window) {
    QWidget* focus = window->focusWidget();
    return focus != nullptr ? focus->objectName() : QString();
}

// Puts `text` into box `id`: typed key by key when short, else pasted from
// the clipboard with Ctrl+V.
void Fill(QWidget* form, int id, const QString& text) {
    // Key and Type send to the window, which passes keys on to whatever control has the focus, so
    // the click has to come first.
    QWidget* box = ControlOf(form, id);
    Click(box);
    // Enter in the headline box moves on, so a break there is pasted.
    if (text.size() > 40 || (id == IDC_HEADLINE && text.contains(u'\n'))) {
        // The clipboard carries the text with its breaks as given. A short text for the text box
        // does not come here: "one\ntwo" is typed there, with its break sent as a Return key,
        // while the same string for the headline is pasted.
        QGuiApplication::clipboard()->setText(text);
        Key(form, Qt::Key_V, Qt::ControlModifier);
        return;
    }
    Type(form, text);
}

// The headline as the page gets it: each line break one space.
QString AsPosted(QString headline) {
    // The pair stands first in the pattern so that CR LF matches as one break. "one\r\ntwo"
    // becomes "one two"; with the single characters tried first it would get two spaces.
    return headline.replace(QRegularExpression(QStringLiteral("\r\n|[\r\n]")), QStringLiteral(" "));
}

// The headline goes first and the text last, so the focus is left in the text box. A test that
// needs it elsewhere has to move it afterwards.
void FillBoth(QWidget* form, const QString& headline = QStringLiteral("Headline"),
              const QString& text = QStringLiteral("Some news")) {
    Fill(form, IDC_HEADLINE, headline);
    Fill(form, IDC_TEXT, text);
}

const QString kWarningText = QStringLiteral("You must enter both a headline and a news update!");
const QString kQuitText = QStringLiteral("OK to quit without updating?");

}  // namespace

// Each test queues steps on a Screen, lets Run block until the form has ended, and checks
// afterwards. The steps only copy what they see into locals, because a failed QCOMPARE inside a
// step would leave just that lambda. Those locals are captured by reference and have to be
// declared before Run is called. Qt Test runs the private slots as tests and takes the slots
// ending in _data as their tables, so helpers stand under plain private.
class UpdateFormTest : public QObject {
    Q_OBJECT

  private:
    // Runs a form under `screen`; gives DoModal's result.
    int Run(Screen& screen) {
        // The test's site is the working directory, as for a program
        // started in its site's folder.
        SiteFolder site;
        // Opens the current directory, so the caller must have made its Site before calling Run.
        // Without a folder no test can mean anything, hence the abort.
        if (site.Open(".") != 0) qFatal("no site folder");
        CUpdateDlg form(nullptr, site);
        // Start only queues a timer and returns; the steps then run from the event loop inside
        // DoModal. It has to come first, as DoModal does not return until the form ends.
        screen.Start();
        const int result = form.DoModal();
        // Callers often compare the result first, and a mismatch there returns before they look at
        // the screen. The warning puts the reason, such as a step that found no window, into the
        // log in that case too.
        if (!screen.Failure().isEmpty()) qWarning("%s", qPrintable(screen.Failure()));
        return result;
    }

  private slots:
    // Qt Test calls this slot once, before the first test. The steps look for QMessageBox widgets,
    // so the presenter has to be set before a form can ask for a box.
    void initTestCase() {
        SetMessageBoxPresenter(&QtMessageBoxPresenter);
        ShowEngineErrorsOnScreen();
    }

    void opensWithTheHeadlineFocusedAndBothBoxesEmpty() {
        Site site;
        QString focus, headline, text;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                // All three are read before Esc, since the quit box and the end of the form come
                // after it.
                focus = FocusId(&form);
                headline = Text(&form, IDC_HEADLINE);
                text = Text(&form, IDC_TEXT);
                Key(&form, Qt::Key_Escape);
            })
            .Answer(QStringLiteral("Yes"));
        QCOMPARE(Run(screen), IDCANCEL);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(focus, QStringLiteral("1000"));
        QCOMPARE(headline, QString());
        QCOMPARE(text, QString());
    }

    // The keyboard, key by key. `next` says what the key must lead to.
    void keyboard_data() {
        QTest::addColumn<int>("focusId");
        // One int holds the key and its modifiers, so Alt+U is stored as AltModifier | Key_U. The
        // test takes them apart again with KeyboardModifierMask.
        QTest::addColumn<int>("key");
        // The string chooses the steps that are queued as well as the checks. "quit box" and
        // "about box" add a step that closes that window, "updated" means that the form ends, and
        // the other values leave the form open with only its focus or text to compare.
        QTest::addColumn<QString>("next");
        QTest::newRow("Enter in the text box breaks the line")
            << IDC_TEXT << int(Qt::Key_Return) << "line break";
        QTest::newRow("keypad Enter in the text box too")
            << IDC_TEXT << int(Qt::Key_Enter) << "line break";
        QTest::newRow("Enter in the headline box moves to the text box")
            << IDC_HEADLINE << int(Qt::Key_Return) << "text box focused";
        QTest::newRow("Enter on Update presses it")
            << IDC_UPDATE << int(Qt::Key_Return) << "updated";
        QTest::newRow("Enter on Cancel presses it")
            << IDCANCEL << int(Qt::Key_Return) << "quit box";
        QTest::newRow("Enter on About presses it")
            << IDC_ABOUT << int(Qt::Key_Return) << "about box";
        QTest::newRow("Space on Update presses it")
            << IDC_UPDATE << int(Qt::Key_Space) << "updated";
        QTest::newRow("Space on Cancel presses it") << IDCANCEL << int(Qt::Key_Space) << "quit box";
        QTest::newRow("Space on About presses it")
            << IDC_ABOUT << int(Qt::Key_Space) << "about box";
        QTest::newRow("Esc in the headline box")
            << IDC_HEADLINE << int(Qt::Key_Escape) << "quit box";
        QTest::newRow("Esc in the text box") << IDC_TEXT << int(Qt::Key_Escape) << "quit box";
        QTest::newRow("Esc on Update") << IDC_UPDATE << int(Qt::Key_Escape) << "quit box";
        QTest::newRow("Esc on About") << IDC_ABOUT << int(Qt::Key_Escape) << "quit box";
        // The access keys, from the text box, where a letter would be typed.
        const int alt = int(Qt::AltModifier);
        QTest::newRow("Alt+U presses Update") << IDC_TEXT << (alt | Qt::Key_U) << "updated";
        QTest::newRow("Alt+A presses About") << IDC_TEXT << (alt | Qt::Key_A) << "about box";
        QTest::newRow("Alt+H goes to the headline")
            << IDC_TEXT << (alt | Qt::Key_H) << "headline box focused";
        QTest::newRow("Alt+T goes to the text")
            << IDC_HEADLINE << (alt | Qt::Key_T) << "text box focused";
        // "nothing" still checks a good deal: the text must stay "ab", so no c was typed, no About
        // box may come, and the only quit box is the one that ends the test.
        QTest::newRow("Cancel has none: Alt+C does nothing")
            << IDC_TEXT << (alt | Qt::Key_C) << "nothing";
    }
    void keyboard() {
        QFETCH(int, focusId);
        QFETCH(int, key);
        QFETCH(QString, next);
        Site site;
        QString headline, text, focusAfter;
        bool sawAbout = false;
        Screen screen;
        screen.OnForm([&](DialogWindow& form) {
            FillBoth(&form, QStringLiteral("Head"), QStringLiteral("ab"));
            // Set in code and not by a click, because a click on one of the buttons would already
            // press it before the key under test is sent.
            ControlOf(&form, focusId)->setFocus(Qt::TabFocusReason);
            // The expected result of Enter is "ab\n", which needs the caret behind the letters.
            if (focusId == IDC_TEXT) Edit(&form, IDC_TEXT)->moveCursor(QTextCursor::End);
            // Splits the packed value. Plain keys pass unchanged: Key_Return is 0x01000004, below
            // the bits of the modifier mask, so it comes out with no modifier.
            Key(&form, Qt::Key(key & ~int(Qt::KeyboardModifierMask)),
                Qt::KeyboardModifiers(key & int(Qt::KeyboardModifierMask)));
        });
        if (next == "quit box") {
            // No keeps the form open, so that the step queued below can look at it and then end it
            // through a second quit box.
            screen.Answer(QStringLiteral("No"));
        } else if (next == "about box") {
            screen.OnAbout([&](DialogWindow& about) {
                sawAbout = true;
                Key(&about, Qt::Key_Return);
            });
        }
        // After an update the form is gone, and a further step would wait for it until the screen
        // gives up.
        if (next != "updated") {
            // Still open: look, then end with Cancel and Yes.
            screen
                .OnForm([&](DialogWindow& form) {
                    headline = Text(&form, IDC_HEADLINE);
                    text = Text(&form, IDC_TEXT);
                    // The focus has to be read before the click on Cancel, which can move it.
                    focusAfter = FocusId(&form);
                    Click(Button(&form, IDCANCEL));
                })
                .Answer(QStringLiteral("Yes"));
        }
        const int result = Run(screen);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));

        if (next == "updated") {
            // Ends here because the look at the form was not queued for these rows, so headline,
            // text and focusAfter are still empty.
            QCOMPARE(result, IDOK);
            QCOMPARE(site.NewEntry(), QByteArray("[H]Head[T]ab[E]"));
            return;
        }
        QCOMPARE(result, IDCANCEL);
        QCOMPARE(site.Read("news.html"), QByteArray());  // never written
        QCOMPARE(headline, QStringLiteral("Head"));
        QCOMPARE(text, next == "line break" ? QStringLiteral("ab\n") : QStringLiteral("ab"));
        if (next == "text box focused") QCOMPARE(focusAfter, QStringLiteral("1001"));
        if (next == "headline box focused") QCOMPARE(focusAfter, QStringLiteral("1000"));
        QCOMPARE(sawAbout, next == "about box");
        // Cancel at the end brings one quit box in each of these rows. Where the key itself had to
        // bring one, answered No, there are two. The loop below also shows that no other kind of
        // box came.
        const int quitBoxes = next == "quit box" ? 2 : 1;
        QCOMPARE(int(screen.Boxes().size()), quitBoxes);
        for (const BoxSeen& box : screen.Boxes()) QCOMPARE(box.caption, QStringLiteral("Quit?"));
    }

    void tabMovesTheFocusInTemplateOrderAndTypesNoTab_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("order");
        // The focus starts in the headline box, 1000, which is not listed. Five presses go round
        // the ring back to 1000, and the sixth shows that it starts over at 1001. The other
        // direction is the same ring read backwards.
        QTest::newRow("Tab") << int(Qt::Key_Tab)
                             << QStringList{"1001", "4", "2", "3", "1000", "1001"};
        QTest::newRow("Shift+Tab")
            << int(Qt::Key_Backtab) << QStringList{"3", "2", "4", "1001", "1000", "3"};
    }
    void tabMovesTheFocusInTemplateOrderAndTypesNoTab() {
        QFETCH(int, key);
        QFETCH(QStringList, order);
        Site site;
        QStringList seen;
        QString headline, text;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                // Nothing has been clicked yet, so this letter reaches the headline box through
                // the focus the form opens with.
                Type(&form, QStringLiteral("h"));
                for (int i = 0; i < order.size(); ++i) {
                    // Qt reports Shift+Tab as Key_Backtab with Shift held, so the modifier is sent
                    // along with it.
                    Key(&form, Qt::Key(key),
                        key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
                    seen.append(FocusId(&form));
                    // A letter is typed on each visit to the text box. Had the key put a tab
                    // character into the box, it would show up among these letters.
                    if (seen.last() == "1001") Type(&form, QStringLiteral("t"));
                }
                headline = Text(&form, IDC_HEADLINE);
                text = Text(&form, IDC_TEXT);
                Click(Button(&form, IDCANCEL));
            })
            .Answer(QStringLiteral("Yes"));
        QCOMPARE(Run(screen), IDCANCEL);
        QCOMPARE(seen, order);
        QCOMPARE(headline, QStringLiteral("h"));
        // One t per visit: the Tab row passes 1001 twice and expects "tt", the Shift+Tab row
        // passes it once and expects "t".
        QCOMPARE(text, QString(order.count(QStringLiteral("1001")), u't'));
    }

    // Update with a box empty: the warning, owned by the form; nothing runs
    // and both boxes keep what they hold.
    void updateWithABoxEmptyWarns_data() {
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("text");
        QTest::newRow("headline empty") << ""
                                        << "news";
        QTest::newRow("text empty") << "head"
                                    << "";
        QTest::newRow("both empty") << ""
                                    << "";
    }
    void updateWithABoxEmptyWarns() {
        QFETCH(QString, headline);
        QFETCH(QString, text);
        Site site;
        // The helper uses QCOMPARE too, and a failure there returns only from the helper. The test
        // is marked as failed, but the line below still runs.
        ExpectUpdateRefused(site, headline, text, QStringLiteral("Type Something!"), kWarningText);
        QCOMPARE(site.Read("news.html"), QByteArray());
    }

    // What Update reads from the boxes reaches the page byte for byte: the
    // read limits, the line breaks and the Windows-1252 boundary.
    void updateHandsOnWhatWasTyped_data() {
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("entry");
        // These are the largest sizes that the form accepts, 254 for the headline and 4095 for the
        // text. The rows on refusal further down go one past them.
        QTest::newRow("a 254-character headline and a 4095-character text fit")
            << QString(254, u'h') << QString(4095, u'x')
            << "[H]" + QByteArray(254, 'h') + "[T]" + QByteArray(4095, 'x') + "[E]";
        // Each "ab\n" counts 4, two letters and two for the break: 1023 times 4 is 4092, and "xyz"
        // makes it 4095, exactly full. The <br> that the page gets for each break is not counted
        // against the limit.
        QTest::newRow("a line break in the text counts two")
            << "h" << QStringLiteral("ab\n").repeated(1023) + QStringLiteral("xyz")
            << "[H]h[T]" + QByteArray("ab<br>\r\n").repeated(1023) + "xyz[E]";
        // 126 letters, one space for the break and 127 letters make 254. Counted as two, the break
        // would take the headline over the limit.
        QTest::newRow("a pasted break in a full headline counts as its space")
            << QString(126, u'a') + QStringLiteral("\n") + QString(127, u'b') << "t"
            << "[H]" + QByteArray(126, 'a') + " " + QByteArray(127, 'b') + "[T]t[E]";
        // A box counts as empty only when it holds nothing at all. Spaces are not trimmed, neither
        // for that decision nor in the entry.
        QTest::newRow("blanks only count as filled") << "   "
                                                     << " " << QByteArray("[H]   [T] [E]");
        QTest::newRow("one line break counts as filled") << "h"
                                                         << "\n"
                                                         << QByteArray("[H]h[T]<p>[E]");
        // The first break ends a line with text and becomes <br>; the blank line after it becomes
        // the <p> that the site's options give for one. No <br> follows that <p>.
        QTest::newRow("three lines with a blank one")
            << "h"
            << "one\n\nthree" << QByteArray("[H]h[T]one<br>\r\n<p>three[E]");
        QTest::newRow("markup and ampersands unchanged")
            << "<b>A&B</b>"
            << "a &amp; <i>b</i>" << QByteArray("[H]<b>A&B</b>[T]a &amp; <i>b</i>[E]");
        QTest::newRow("a pasted break in the headline becomes a space")
            << "one\ntwo\r\nthree"
            << "t" << QByteArray("[H]one two three[T]t[E]");
        QTest::newRow("e acute") << QStringLiteral("Caf\u00e9") << QStringLiteral("cr\u00e8me")
                                 << QByteArray("[H]Caf\xe9[T]cr\xe8me[E]");
        // The byte literal is split after \x80 because a hex escape takes in all hex digits that
        // follow: \x805 would be read as a single escape. The cent sign row splits before its b
        // for the same reason.
        QTest::newRow("euro sign") << QStringLiteral("\u20ac5") << QStringLiteral("5 \u20ac")
                                   << QByteArray(
                                          "[H]\x80"
                                          "5[T]5 \x80[E]");
        QTest::newRow("cent sign stays a cent sign")
            << QStringLiteral("5\u00a2") << QStringLiteral("a\u00a2b")
            << QByteArray(
                   "[H]5\xa2[T]a\xa2"
                   "b[E]");
        // References are decimal code points: U+03A9 is 937 and U+4E2D is 20013. The emoji is two
        // UTF-16 units in the QString but must give one reference, 128512, not one for each half.
        QTest::newRow("outside Windows-1252: a reference")
            << QStringLiteral("\u03a9 and \u4e2d") << QStringLiteral("\U0001F600")
            << QByteArray("[H]&#937; and &#20013;[T]&#128512;[E]");
        // A reference counts with its full length. 248 letters and the 6 characters of "&#937;"
        // make 254, and 4087 letters and the 8 of "&#20013;" make 4095.
        QTest::newRow("a reference that ends at the limit fits")
            << QString(248, u'a') + QStringLiteral("\u03a9")
            << QString(4087, u'x') + QStringLiteral("\u4e2d")
            << "[H]" + QByteArray(248, 'a') + "&#937;[T]" + QByteArray(4087, 'x') + "&#20013;[E]";
    }
    void updateHandsOnWhatWasTyped() {
        QFETCH(QString, headline);
        QFETCH(QString, text);
        QFETCH(QByteArray, entry);
        ExpectEntry(kTestPrefix, headline, text, entry);
    }

    // The boxes are read in the encoding that the site's prefix declares,
    // with the same limits in bytes.
    void updateReadsTheBoxesInTheSitesEncoding_data() {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("entry");
        const QByteArray utf8 = "<meta charset=\"utf-8\">\r\n";
        QTest::newRow("UTF-8: accents, euro, CJK and an emoji")
            << utf8 << QStringLiteral("Caf\u00e9 \u20ac5") << QStringLiteral("\u4e2d\U0001F600")
            << QByteArray(
                   "[H]Caf\xc3\xa9 \xe2\x82\xac"
                   "5[T]\xe4\xb8\xad\xf0\x9f\x98\x80[E]");
        // The prefix declares no charset here; the three bytes of the mark in front are enough to
        // have the boxes read as UTF-8.
        QTest::newRow("UTF-8 by a byte order mark")
            << QByteArray("\xef\xbb\xbf<html>\r\n") << QStringLiteral("\u00e9")
            << QStringLiteral("\u20ac") << QByteArray("[H]\xc3\xa9[T]\xe2\x82\xac[E]");
        // The limits are bytes, not characters: 127 times 2 bytes is 254, and 1365 times 3 bytes
        // is 4095.
        QTest::newRow("UTF-8: 254 and 4095 bytes fit")
            << utf8 << QString(127, QChar(0xe9)) << QString(1365, QChar(0x4e2d))
            << "[H]" + QByteArray("\xc3\xa9").repeated(127) + "[T]" +
                   QByteArray("\xe4\xb8\xad").repeated(1365) + "[E]";
        // In this encoding even characters that it does contain, such as e acute, are written as
        // references, here 233, 8364 and 162. Only the ASCII letters pass as they are.
        QTest::newRow("iso-8859-15: references")
            << QByteArray("<meta charset=iso-8859-15>\r\n") << QStringLiteral("Caf\u00e9 \u20ac")
            << QStringLiteral("\u00a2") << QByteArray("[H]Caf&#233; &#8364;[T]&#162;[E]");
        QTest::newRow("Windows-1252 declared")
            << QByteArray("<meta charset=windows-1252>\r\n") << QStringLiteral("Caf\u00e9 \u20ac")
            << QStringLiteral("\u4e2d") << QByteArray("[H]Caf\xe9 \x80[T]&#20013;[E]");
    }
    void updateReadsTheBoxesInTheSitesEncoding() {
        QFETCH(QByteArray, prefix);
        QFETCH(QString, headline);
        QFETCH(QString, text);
        QFETCH(QByteArray, entry);
        ExpectEntry(prefix, headline, text, entry);
    }

    // What the page cannot take is never cut: Update says which box is too
    // long and by how many characters, writes nothing, and the form stays
    // open with both texts as typed, so that they can be shortened.
    void updateRefusesWhatThePageCannotTake_data() {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("box");
        const QByteArray utf8 = "<meta charset=\"utf-8\">\r\n";
        const QString again = QStringLiteral(", then press Update again. Nothing was written.");
        // 5000 less the 4095 that fit leaves 905. The headline row below works the same way: 300
        // less 254 is 46.
        QTest::newRow("a 5000-character text")
            << kTestPrefix << "h" << QString(5000, u'x')
            << "The news text is 905 characters too long for the page. Shorten it" + again;
        QTest::newRow("a 300-character headline")
            << kTestPrefix << QString(300, u'h') << "t"
            << "The headline is 46 characters too long for the page. Shorten it" + again;
        // Both boxes are named in one message, not in two boxes one after the other. With an
        // excess of one the word is "character", and with two boxes the advice changes from "it"
        // to "them".
        QTest::newRow("both, by one")
            << kTestPrefix << QString(255, u'h') << QString(4096, u'x')
            << "The headline is 1 character and the news text 1 character too long for the "
               "page. Shorten them" +
                   again;
        QTest::newRow("a pasted break one past the limit")
            << kTestPrefix << QString(127, u'a') + QStringLiteral("\n") + QString(127, u'b') << "t"
            << "The headline is 1 character too long for the page. Shorten it" + again;
        // 4094 letters leave room for one more, and the break needs two. It is not split, so the
        // cut falls before it, and the break and both letters are too long: 3 characters, with the
        // break counted as one.
        QTest::newRow("a break that does not fit counts whole")
            << kTestPrefix << "h" << QString(4094, u'x') + QStringLiteral("\nyy")
            << "The news text is 3 characters too long for the page. Shorten it" + again;
        // 250 letters and the 6 characters of the reference come to 256, two past the limit, yet
        // the message says 1. The excess is counted in characters as typed, which is what the user
        // has to delete, and the reference stands for one of them.
        QTest::newRow("a reference that would cross the limit")
            << kTestPrefix << QString(250, u'a') + QStringLiteral("\u03a9") << "t"
            << "The headline is 1 character too long for the page. Shorten it" + again;
        QTest::newRow("UTF-8: e acute is two bytes")
            << utf8 << QString(128, QChar(0xe9)) << "t"
            << "The headline is 1 character too long for the page. Shorten it" + again;
        // 4095 bytes hold 1365 characters of 3 bytes, and 5000 less 1365 is 3635. The whole text
        // is 15000 bytes, more than three times the limit, so the count is right only if the box
        // is read to its end.
        QTest::newRow("UTF-8: past what three times the limit would read")
            << utf8 << "h" << QString(5000, QChar(0x4e2d))
            << "The news text is 3635 characters too long for the page. Shorten it" + again;
    }
    void updateRefusesWhatThePageCannotTake() {
        QFETCH(QByteArray, prefix);
        QFETCH(QString, headline);
        QFETCH(QString, text);
        QFETCH(QString, box);
        Site site(kTestOptions, prefix);
        // The page gets known content first, so that the check at the end can tell an untouched
        // page from one written anew.
        site.Write("news.html", "old page");
        ExpectUpdateRefused(site, headline, text, QStringLiteral("Too Long!"), box);
        QCOMPARE(site.Read("news.html"), QByteArray("old page"));
    }

  private:
    // Types what is given of both boxes and presses Update, which refuses:
    // one warning box `caption` saying `boxText` over the form, then both
    // boxes as typed, and no file of the site changed, added or removed.
    void ExpectUpdateRefused(Site& site, const QString& headline, const QString& text,
                             const QString& caption, const QString& boxText) {
        // Taken before the form runs, to compare with at the end. The list of names shows files
        // added or removed; the bytes of postfix.hpx show a change inside the history.
        const QStringList contents = site.Contents();
        const QByteArray postfix = site.Read("postfix.hpx");
        QString headlineAfter, textAfter;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                // An empty string means that the box is not touched at all, which leaves it as the
                // form opened it.
                if (!headline.isEmpty()) Fill(&form, IDC_HEADLINE, headline);
                if (!text.isEmpty()) Fill(&form, IDC_TEXT, text);
                Click(Button(&form, IDC_UPDATE));
            })
            .Answer(QStringLiteral("OK"))
            .OnForm([&](DialogWindow& form) {
                // OnForm waits until no box covers the form, so this reads the boxes after the
                // warning has been answered.
                headlineAfter = Text(&form, IDC_HEADLINE);
                textAfter = Text(&form, IDC_TEXT);
                Key(&form, Qt::Key_Escape);
            })
            .Answer(QStringLiteral("Yes"));
        QCOMPARE(Run(screen), IDCANCEL);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        // The refusal comes first and the quit box that ends the test second. The count also makes
        // sure that index 0 below exists.
        QCOMPARE(int(screen.Boxes().size()), 2);
        const BoxSeen& warning = screen.Boxes()[0];
        QCOMPARE(warning.caption, caption);
        QCOMPARE(warning.text, boxText);
        QCOMPARE(warning.icon, QMessageBox::Warning);
        QCOMPARE(warning.buttons, QStringList{"OK"});
        QCOMPARE(warning.owner, kFormTitle);
        // The headline box shows a pasted break as a space, so the typed headline is compared in
        // that form. The text box keeps its breaks and is compared as given.
        QCOMPARE(headlineAfter, AsPosted(headline));
        QCOMPARE(textAfter, text);
        QCOMPARE(site.Read("postfix.hpx"), postfix);
        QCOMPARE(site.Contents(), contents);
    }

    // Types both boxes, presses Update and checks the page's new entry.
    void ExpectEntry(const QByteArray& prefix, const QString& headline, const QString& text,
                     const QByteArray& entry) {
        Site site(kTestOptions, prefix);
        Screen screen;
        screen.OnForm([&](DialogWindow& form) {
            FillBoth(&form, headline, text);
            Click(Button(&form, IDC_UPDATE));
        });
        QCOMPARE(Run(screen), IDOK);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        // A successful update is silent: the form just closes with IDOK.
        QCOMPARE(int(screen.Boxes().size()), 0);
        QCOMPARE(site.NewEntry(), entry);
        // The postfix file is the history. The new entry goes in front of what it held, so the
        // next page is built with this entry below the newer one.
        QCOMPARE(site.Read("postfix.hpx"), entry + kTestPostfix);
    }

  private slots:
    // GetDlgItemText itself: the box's text as UTF-8, line breaks as the box
    // holds them (Qt's text box: U+2029), the cut to limit - 1 before a
    // character that would not fit, and the terminating zero.
    void getDlgItemTextCutsToTheLimit_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("bytes");
        // The box holds "a", a break, e acute, a euro sign and "z": 1 + 3 + 2 + 3 + 1 = 10 bytes
        // of UTF-8, which fit the 15 that a limit of 16 leaves beside the zero.
        QTest::newRow("whole") << IDC_TEXT << 16
                               << QByteArray("a\xe2\x80\xa9\xc3\xa9\xe2\x82\xacz");
        // A limit of 3 leaves 2 bytes. After "a" the break would need 3 more, so it is dropped
        // whole and one byte remains.
        QTest::newRow("a line break is never split") << IDC_TEXT << 3 << QByteArray("a");
        // A limit of 6 leaves 5 bytes: "a" and the break take 4, and e acute needs 2. With the
        // limit of 7 in the next row it fits exactly.
        QTest::newRow("nor a character") << IDC_TEXT << 6 << QByteArray("a\xe2\x80\xa9");
        QTest::newRow("a character that just fits")
            << IDC_TEXT << 7 << QByteArray("a\xe2\x80\xa9\xc3\xa9");
        QTest::newRow("limit 1 keeps nothing") << IDC_TEXT << 1 << QByteArray();
        // An unknown id gives length 0 and an empty string, and the terminating zero is still
        // written.
        QTest::newRow("no such control") << 999 << 16 << QByteArray();
    }
    void getDlgItemTextCutsToTheLimit() {
        QFETCH(int, id);
        QFETCH(int, limit);
        QFETCH(QByteArray, bytes);
        Site site;
        SiteFolder folder;
        QCOMPARE(folder.Open("."), 0);
        // Run keeps its form to itself, and this test needs the object to call GetDlgItemText on
        // it. So it opens the folder, starts the screen and runs the dialog on its own, in the
        // same order as Run.
        CUpdateDlg dialog(nullptr, folder);
        char buffer[32];
        int length = -1;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                Edit(&form, IDC_TEXT)->setPlainText(QStringLiteral("a\n\u00e9\u20acz"));
                // Filled with a letter that the text does not contain, so the zero found at the
                // end can only have come from the call.
                std::memset(buffer, 'Z', sizeof buffer);
                length = dialog.GetDlgItemText(id, buffer, limit);
                Key(&form, Qt::Key_Escape);
            })
            .Answer(QStringLiteral("Yes"));
        screen.Start();
        dialog.DoModal();
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(length, int(bytes.size()));
        QCOMPARE(QByteArray(buffer, length), bytes);
        QCOMPARE(buffer[length], '\0');
    }

    // The ways to the quit box, and its two answers.
    void quitBox_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("answer");
        // IDCANCEL when the answer ends the form, 0 when the form must stay open. The 0 is only a
        // mark for the test: such a row is ended by a second quit box, so Run gives IDCANCEL there
        // as well.
        QTest::addColumn<int>("result");
        for (const char* way : {"Cancel", "Esc", "close box"}) {
            QTest::addRow("%s, Yes", way) << way << "Yes" << IDCANCEL;
            QTest::addRow("%s, No", way) << way << "No" << 0;
        }
        QTest::newRow("Esc on the quit box is No") << "Esc"
                                                   << "box Esc" << 0;
        QTest::newRow("the quit box's close box is No") << "Esc"
                                                        << "box close" << 0;
        QTest::newRow("Enter on the quit box is Yes") << "Esc"
                                                      << "box Enter" << IDCANCEL;
    }
    void quitBox() {
        QFETCH(QString, way);
        QFETCH(QString, answer);
        QFETCH(int, result);
        Site site;
        QString headline, text;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                FillBoth(&form, QStringLiteral("Head"), QStringLiteral("Text"));
                if (way == "Cancel") Click(Button(&form, IDCANCEL));
                if (way == "Esc") Key(&form, Qt::Key_Escape);
                if (way == "close box") CloseBox(&form);
            })
            .OnBox([&](QMessageBox& box) {
                if (answer == "box Esc") {
                    Key(&box, Qt::Key_Escape);
                } else if (answer == "box close") {
                    CloseBox(&box);
                } else if (answer == "box Enter") {
                    Key(&box, Qt::Key_Return);
                } else {
                    // What is left is the text of a button, Yes or No.
                    PressButton(box, answer);
                }
            });
        // The answer was a form of No. The form must be there again with its texts, and is then
        // ended by Esc and Yes.
        if (result == 0) {
            screen
                .OnForm([&](DialogWindow& form) {
                    headline = Text(&form, IDC_HEADLINE);
                    text = Text(&form, IDC_TEXT);
                    Key(&form, Qt::Key_Escape);
                })
                .Answer(QStringLiteral("Yes"));
        }
        QCOMPARE(Run(screen), IDCANCEL);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        // The box under test is the first one. Rows that stay open have a second quit box behind
        // it, which only ends the test.
        const BoxSeen& quit = screen.Boxes()[0];
        QCOMPARE(quit.caption, QStringLiteral("Quit?"));
        QCOMPARE(quit.text, kQuitText);
        QCOMPARE(quit.icon, QMessageBox::Critical);
        // The list is in parentheses because the macro would otherwise split its arguments at the
        // comma inside the braces.
        QCOMPARE(quit.buttons, (QStringList{"Yes", "No"}));
        QCOMPARE(quit.defaultButton, QStringLiteral("Yes"));
        QCOMPARE(quit.owner, kFormTitle);
        if (result == 0) {
            QCOMPARE(headline, QStringLiteral("Head"));
            QCOMPARE(text, QStringLiteral("Text"));
        }
        QCOMPARE(site.Read("news.html"), QByteArray());
        QCOMPARE(site.Read("postfix.hpx"), kTestPostfix);
    }

    // An engine failure is the engine's to report, in a box of its own
    // without owner; the form stays open with both texts, and once the
    // cause is mended Update posts the entry as typed.
    void aFailedUpdateKeepsTheTextsForARetry_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("message");
        // The sentence, and below it the cause.
        QTest::newRow("postfix") << "postfix.hpx"
                                 << "Could not read postfix.hpx for read!\n"
                                    "The file does not exist.";
        QTest::newRow("options") << "options.hpx"
                                 << "There was an error opening options.hpx for reading!\n"
                                    "The file does not exist.";
        QTest::newRow("prefix") << "prefix.hpx"
                                << "There was an error opening prefix.hpx for writing!\n"
                                   "The file does not exist.";
    }
    void aFailedUpdateKeepsTheTextsForARetry() {
        QFETCH(QString, missing);
        QFETCH(QString, message);
        Site site;
        // The bytes are kept before the file goes, so that the second form step can put the very
        // same file back.
        const QByteArray kept = site.Read(missing);
        site.Remove(missing);
        QString headline, text;
        bool formShown = false;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                FillBoth(&form, QStringLiteral("Head"), QStringLiteral("one\ntwo"));
                Click(Button(&form, IDC_UPDATE));
            })
            .Answer(QStringLiteral("OK"))
            .OnForm([&](DialogWindow& form) {
                formShown = form.isVisible();
                headline = Text(&form, IDC_HEADLINE);
                text = Text(&form, IDC_TEXT);
                // The file has to be back before the click, because the update runs inside it.
                site.Write(missing, kept);
                Click(Button(&form, IDC_UPDATE));
            });
        QCOMPARE(Run(screen), IDOK);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QVERIFY(formShown);
        QCOMPARE(headline, QStringLiteral("Head"));
        QCOMPARE(text, QStringLiteral("one\ntwo"));
        // Only the first try shows a box; the second, with the file back, must bring none.
        QCOMPARE(int(screen.Boxes().size()), 1);
        const BoxSeen& error = screen.Boxes()[0];
        QCOMPARE(error.caption, QStringLiteral("Error!"));
        QCOMPARE(error.text, message);
        QCOMPARE(error.icon, QMessageBox::Critical);
        QCOMPARE(error.buttons, QStringList{"OK"});
        QCOMPARE(error.owner, QString());
        // Not owned, yet kept above the form and centred over it.
        QCOMPARE(error.keptAbove, kFormTitle);
        QVERIFY(error.centred);
        QCOMPARE(site.NewEntry(), QByteArray("[H]Head[T]one<br>\r\ntwo[E]"));
    }

    // When only the page failed, after the history took the entry, the
    // form closes behind the box: the entry is saved, and a second Update
    // would post it twice. The page is an empty file with a second name, so
    // it is written in place at the commit, after the history, in a small
    // memory file system of its own that the test fills: its first block
    // is one too many, and the write fails for real.
    void aPageThatFailsAfterTheCommitClosesTheForm() {
        // Mounting is left to root. A skipped test does not count as a failure, so where all cases
        // are required the missing right fails the test instead.
        if (::geteuid() != 0) {
            if (EveryCaseRequired())
                QFAIL("mounting a file system of its own needs root (required)");
            QSKIP("mounting a file system of its own needs root");
        }
        // The first line of the options is the path of the page, which puts the page alone on the
        // small file system. The history stays in the site's own directory and can still be
        // written.
        Site site(QByteArrayLiteral("full/news.html\r\n<p>\r\n[H]\r\n[T]\r\n[E]\r\n"));
        const QByteArray full = QFile::encodeName(site.Path() + "/full");
        QCOMPARE(::mkdir(full.constData(), 0755), 0);
        QVERIFY2(::mount("corvel-full", full.constData(), "tmpfs", 0, "size=64k") == 0,
                 std::strerror(errno));
        // The destructor unmounts on each way out, also when a check returns early. It is declared
        // after the site and so runs before the site's, while the directory is still there.
        // MNT_DETACH takes the mount away even if something still has a file open on it.
        const struct Unmount {
            QByteArray at;
            ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
        } unmount{full};
        // The page and its second name are made before the space is used up. Empty as it is, the
        // page has no data block of its own, so its first byte will need one that is no longer
        // there.
        site.Write("full/news.html", "");
        QCOMPARE(::link(qPrintable(site.Path() + "/full/news.html"),
                        qPrintable(site.Path() + "/full/mirror.html")),
                 0);
        {
            QFile filler(site.Path() + "/full/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            // QFile buffers its writes, so a full disk may show only at the flush; without it the
            // loop could go on past the last free block. It ends at the first write or flush that
            // fails.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        // Makes sure that the loop ended because the space ran out and not because the very first
        // write failed.
        QVERIFY(QFileInfo(site.Path() + "/full/filler").size() > 0);
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                FillBoth(&form, QStringLiteral("Head"), QStringLiteral("text"));
                Click(Button(&form, IDC_UPDATE));
            })
            .Answer(QStringLiteral("OK"));
        // Closed by the run itself, with no step left to answer it.
        QCOMPARE(Run(screen), IDOK);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(int(screen.Boxes().size()), 1);
        QCOMPARE(screen.Boxes()[0].text,
                 QStringLiteral("There was an error writing full/news.html!\nThe disk is full."));
        // The entry is in the history although the page could not be written, which is why the
        // form may not stay open for a second try.
        QCOMPARE(site.Read("postfix.hpx"), "[H]Head[T]text[E]" + kTestPostfix);
    }

    // While the engine's error box waits, the form takes input (the box
    // has no owner) but a second Update does nothing.
    void noSecondUpdateWhileOneRuns() {
        Site site;
        site.Remove("options.hpx");
        bool formEnabled = false;
        QPointer<QWidget> secondBox;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                FillBoth(&form);
                Click(Button(&form, IDC_UPDATE));
            })
            .OnBox([&](QMessageBox& box) {
                QWidget* form = ShownDialog(kFormTitle);
                formEnabled = form->isEnabled();
                Click(Button(form, IDC_UPDATE));
                // Gives a second box, if the click had caused one, time to appear before the look
                // below.
                Settle(100);
                // ShownBox passes over boxes that a step has already taken, so the first error box
                // is not found here. A null pointer means that the second click brought nothing.
                secondBox = ShownBox();
                Click(box.buttons().first());
            })
            .OnForm([&](DialogWindow& form) { Key(&form, Qt::Key_Escape); })
            .Answer(QStringLiteral("Yes"));
        QCOMPARE(Run(screen), IDCANCEL);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QVERIFY(formEnabled);
        QVERIFY(secondBox.isNull());
        QCOMPARE(int(screen.Boxes().size()), 2);
        QCOMPARE(screen.Boxes()[0].text,
                 QStringLiteral("There was an error opening options.hpx for reading!\n"
                                "The file does not exist."));
    }

    // The form ends at most once: a quit confirmed while the error box
    // waits ends it with IDCANCEL, and the Update that then finishes
    // changes nothing.
    void aQuitDuringTheErrorBoxEndsTheFormOnce() {
        Site site;
        site.Remove("options.hpx");
        QPointer<QMessageBox> error;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                FillBoth(&form);
                Click(Button(&form, IDC_UPDATE));
            })
            .OnBox([&](QMessageBox& box) {
                error = &box;
                // Esc opens the quit box inside this call, and the next step answers it there. The
                // error box is still up at that point; the last step closes it through the kept
                // pointer, after the form has already been told to end.
                Key(ShownDialog(kFormTitle), Qt::Key_Escape);
            })
            .Answer(QStringLiteral("Yes"))
            .Then([&] { Click(error->buttons().first()); });
        QCOMPARE(Run(screen), IDCANCEL);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(int(screen.Boxes().size()), 2);
        QCOMPARE(screen.Boxes()[1].caption, QStringLiteral("Quit?"));
    }

    // Owned boxes block the form; ownerless ones leave it working.
    void ownedBoxesBlockTheForm_data() {
        QTest::addColumn<QString>("box");
        QTest::newRow("warning") << "warning";
        QTest::newRow("quit") << "quit";
    }
    void ownedBoxesBlockTheForm() {
        QFETCH(QString, box);
        Site site;
        // Both start as true, the wrong answer, so the checks at the end pass only if the step
        // really ran and looked.
        bool aboutCame = true;
        bool anotherBoxCame = true;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                // Both edit boxes are still empty, so Update brings the warning.
                if (box == "warning") Click(Button(&form, IDC_UPDATE));
                if (box == "quit") Key(&form, Qt::Key_Escape);
            })
            .OnBox([&](QMessageBox& shown) {
                QWidget* form = ShownDialog(kFormTitle);
                // Three tries at the blocked form, by mouse and by key. One that got through would
                // open the About box or another message box, and the wait gives it time to show.
                Click(Button(form, IDC_ABOUT));
                Key(form, Qt::Key_Escape);
                Click(Button(form, IDC_UPDATE));
                Settle(100);
                aboutCame = ShownDialog(kAboutTitle) != nullptr;
                anotherBoxCame = ShownBox() != nullptr;
                // Esc closes either box and leaves the form open: it dismisses the warning, and on
                // the quit box it means No.
                Key(&shown, Qt::Key_Escape);
            })
            .OnForm([&](DialogWindow& form) { Key(&form, Qt::Key_Escape); })
            .Answer(QStringLiteral("Yes"));
        QCOMPARE(Run(screen), IDCANCEL);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QVERIFY(!aboutCame);
        QVERIFY(!anotherBoxCame);
    }

    void theErrorBoxLeavesTheFormWorking() {
        Site site;
        site.Remove("options.hpx");
        bool aboutCame = false;
        Screen answer;
        answer
            .OnForm([&](DialogWindow& form) {
                FillBoth(&form);
                Click(Button(&form, IDC_UPDATE));
            })
            .OnBox([&](QMessageBox& error) {
                Click(Button(ShownDialog(kFormTitle), IDC_ABOUT));
                // The About box runs inside the click; it has been closed
                // by the next step by the time the click returns.
                Click(error.buttons().first());
            })
            .OnAbout([&](DialogWindow& about) {
                // Runs while the step before it is still inside its click on About. The screen
                // lets the next step go ahead because a dialog is up that was not there when that
                // action began.
                aboutCame = true;
                Key(&about, Qt::Key_Return);
            })
            .OnForm([&](DialogWindow& form) { Key(&form, Qt::Key_Escape); })
            .Answer(QStringLiteral("Yes"));
        QCOMPARE(Run(answer), IDCANCEL);
        QVERIFY2(answer.Ok(), qPrintable(answer.Failure()));
        QVERIFY(aboutCame);
        QCOMPARE(answer.Boxes()[0].owner, QString());
    }

    // The About box shows its own texts, written in Windows-1252, whatever
    // kind of site the form has updated or tried to.
    void aboutShowsItsOwnTextsAfterAnUpdate_data() {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("typed");
        // With typed false the boxes stay empty, and Update gets no further than its warning. With
        // typed true it really runs and fails at the page. Either way one box with an OK button
        // comes, so the same steps fit all rows.
        QTest::newRow("Windows-1252 site, Update onto the warning, then About shows \u00a9")
            << kTestPrefix << false;
        QTest::newRow("UTF-8 site, Update onto the warning, then About shows \u00a9")
            << QByteArray("<meta charset=\"utf-8\">\r\n") << false;
        QTest::newRow("UTF-8 site, Update, then About shows \u00a9")
            << QByteArray("<meta charset=\"utf-8\">\r\n") << true;
    }
    void aboutShowsItsOwnTextsAfterAnUpdate() {
        QFETCH(QByteArray, prefix);
        QFETCH(bool, typed);
        // A page path that cannot be opened: the run fails and the form stays.
        Site site("missing/news.html\r\n<p>\r\n[H]\r\n[T]\r\n[E]\r\n", prefix);
        QString shown;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                if (typed) FillBoth(&form, QStringLiteral("Caf\u00e9"), QStringLiteral("t"));
                Click(Button(&form, IDC_UPDATE));
            })
            .Answer(QStringLiteral("OK"))
            .OnForm([&](DialogWindow& form) { Click(Button(&form, IDC_ABOUT)); })
            .OnAbout([&](DialogWindow& about) {
                // The label is picked by a word in plain ASCII, which reads the same in either
                // encoding. The sign that could go wrong is checked only at the end, where the
                // message shows the text that was found.
                for (QLabel* label : about.findChildren<QLabel*>()) {
                    if (label->text().contains(QStringLiteral("Copyright"))) shown = label->text();
                }
                Key(&about, Qt::Key_Escape);
            })
            .OnForm([&](DialogWindow& form) { Key(&form, Qt::Key_Escape); })
            .Answer(QStringLiteral("Yes"));
        QCOMPARE(Run(screen), IDCANCEL);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QVERIFY2(shown.contains(QStringLiteral("Copyright \u00a9 1995")), qPrintable(shown));
    }

    // The About box from the form, and the form as it was afterwards.
    void aboutLeavesTheFormAsItWas_data() {
        QTest::addColumn<QString>("close");
        QTest::newRow("OK") << "OK";
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("close box") << "close box";
    }
    void aboutLeavesTheFormAsItWas() {
        QFETCH(QString, close);
        Site site;
        QString headline, text;
        bool aboutEnabledForm = false, aboutAboveForm = false, aboutCentred = false;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                FillBoth(&form, QStringLiteral("Head"), QStringLiteral("one\ntwo"));
                Click(Button(&form, IDC_ABOUT));
            })
            .OnAbout([&](DialogWindow& about) {
                QWidget* form = ShownDialog(kFormTitle);
                aboutEnabledForm = form->isEnabled();
                aboutAboveForm = about.parentWidget() == form;
                aboutCentred = CentredOver(about, *form);
                if (close == "OK") Click(ControlOf(&about, IDOK));
                if (close == "Enter") Key(&about, Qt::Key_Return);
                if (close == "Esc") Key(&about, Qt::Key_Escape);
                if (close == "close box") CloseBox(&about);
            })
            .OnForm([&](DialogWindow& form) {
                headline = Text(&form, IDC_HEADLINE);
                text = Text(&form, IDC_TEXT);
                // Ending with Update instead of Cancel shows that the form still works and that
                // the texts it posts are the ones typed before the About box.
                Click(Button(&form, IDC_UPDATE));
            });
        QCOMPARE(Run(screen), IDOK);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QVERIFY(aboutEnabledForm);
        QVERIFY(aboutAboveForm);
        QVERIFY(aboutCentred);
        // The screen records only QMessageBox widgets, and the About box is a DialogWindow, so it
        // does not count here.
        QCOMPARE(int(screen.Boxes().size()), 0);  // About asks nothing
        QCOMPARE(headline, QStringLiteral("Head"));
        QCOMPARE(text, QStringLiteral("one\ntwo"));
        QCOMPARE(site.NewEntry(), QByteArray("[H]Head[T]one<br>\r\ntwo[E]"));
    }

    // How the two boxes behave for the eye: one line that scrolls sideways,
    // and a box that wraps at word boundaries and scrolls down; and to a
    // screen reader: the headline a single line, the text many.
    void theEditBoxesFollowTheirStyles() {
        Site site;
        // The starting values are ones that fail the checks below, so a measurement that was not
        // taken cannot pass.
        int headlineScroll = 0, textScroll = -1, wrappedLines = 0;
        bool breaksAtWords = true, scrollBarShown = false, textScrollsSideways = true;
        bool headlineMultiLine = true, textMultiLine = false;
        int headlineHeight = 0, lineSpacing = 0;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                QWidget* box = ControlOf(&form, IDC_HEADLINE);
                Click(box);
                // 181 characters typed one by one, far wider than the box. The caret stays in view
                // at the end, so the start has to scroll out on the left.
                Type(&form, QString(30, u'w') + QStringLiteral(" ") + QString(150, u'v'));
                headlineMultiLine = QAccessible::queryAccessibleInterface(box)->state().multiLine;
                headlineHeight = box->height();
                lineSpacing = box->fontMetrics().lineSpacing();
                // The character at the left edge: past the first once the
                // box has scrolled sideways.
                if (QLineEdit* headline = Line(&form, IDC_HEADLINE)) {
                    headlineScroll = headline->cursorPositionAt(QPoint(4, headline->height() / 2));
                }

                QPlainTextEdit* text = Edit(&form, IDC_TEXT);
                textMultiLine = QAccessible::queryAccessibleInterface(text)->state().multiLine;
                // 1080 characters without a line break make a single block, so each line after the
                // first comes from wrapping alone.
                text->setPlainText(QStringLiteral("lorem ipsum dolor ").repeated(60));
                const QTextBlock block = text->document()->firstBlock();
                const QTextLayout* layout = block.layout();
                wrappedLines = layout->lineCount();
                for (int i = 1; i < layout->lineCount(); ++i) {
                    // Looks at the last character of the line above. Wrapping between words leaves
                    // the space there; a letter would mean that a word was cut in two.
                    if (block.text().at(layout->lineAt(i).textStart() - 1) != u' ') {
                        breaksAtWords = false;
                    }
                }
                scrollBarShown = text->verticalScrollBar()->isVisible();
                // A maximum of 0 means that there is nothing to scroll to sideways, as wrapped
                // text should have it.
                textScrollsSideways = text->horizontalScrollBar()->maximum() > 0;
                // The scroll bar and the wrapping have been read by now, so the text can be
                // replaced by many short lines. Moving the caret to the end must then scroll the
                // box down.
                text->setPlainText(QStringLiteral("line\n").repeated(100));
                text->moveCursor(QTextCursor::End);
                Settle(10);
                textScroll = text->verticalScrollBar()->value();
                Key(&form, Qt::Key_Escape);
            })
            .Answer(QStringLiteral("Yes"));
        Run(screen);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QVERIFY(!headlineMultiLine);
        QVERIFY(textMultiLine);
        QVERIFY(headlineScroll > 0);
        // Less than two lines high, so there is room for one line only.
        QVERIFY(headlineHeight < 2 * lineSpacing);
        QVERIFY(wrappedLines > 3);
        QVERIFY(breaksAtWords);
        QVERIFY(scrollBarShown);
        QVERIFY(!textScrollsSideways);
        QVERIFY(textScroll > 0);
    }

    // A headline pasted on several lines shows as the page will get it: each
    // line break one space, the caret after the paste; and Update posts it
    // so.
    void theHeadlineBoxShowsAPastedHeadlineAsPosted_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("three lines") << "one\ntwo\nthree"
                                     << "one two three";
        QTest::newRow("CR LF is one space") << "one\r\ntwo"
                                            << "one two";
        QTest::newRow("a lone CR") << "one\rtwo"
                                   << "one two";
        QTest::newRow("a paragraph separator")
            << QStringLiteral("one\u2029two") << QStringLiteral("one two");
    }
    void theHeadlineBoxShowsAPastedHeadlineAsPosted() {
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        Site site;
        QString text, display;
        int caret = -1;
        Screen screen;
        screen.OnForm([&](DialogWindow& form) {
            Click(ControlOf(&form, IDC_HEADLINE));
            // The marks on both sides show where the paste went: the closing one lands right
            // behind the pasted text only if the paste left the caret there.
            Type(&form, QStringLiteral("<"));
            QGuiApplication::clipboard()->setText(pasted);
            Key(&form, Qt::Key_V, Qt::ControlModifier);
            Type(&form, QStringLiteral(">"));
            text = Text(&form, IDC_HEADLINE);
            if (QLineEdit* headline = Line(&form, IDC_HEADLINE)) {
                display = headline->displayText();
                caret = headline->cursorPosition();
            }
            Fill(&form, IDC_TEXT, QStringLiteral("t"));
            Click(Button(&form, IDC_UPDATE));
        });
        QCOMPARE(Run(screen), IDOK);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(text, "<" + shown + ">");
        QCOMPARE(display, "<" + shown + ">");
        // The two marks add 2 to the pasted length: "one two" has 7 characters, so the caret
        // stands at 9, behind the closing mark.
        QCOMPARE(caret, int(shown.size()) + 2);
        QCOMPARE(site.NewEntry(), "[H]<" + shown.toUtf8() + ">[T]t[E]");
    }
};

// Makes the application object and runs the slots of the class. The class is declared in a source
// file and not in a header, so its generated moc code is included below.
QTEST_MAIN(UpdateFormTest)
#include "update_form_test.moc"

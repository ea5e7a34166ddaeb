// The program as the platform runs it: the application object, the form
// and the About box as their templates lay them out and colour them, and
// how the program ends.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <QTreeView>
#include <string>

#include <iterator>

#include "platform/browse_folder.h"
#include "platform/win_app.h"
#include "res/resource.h"
#include "screen.h"
#include "site.h"
#include "ui/new_site.h"
#include "ui/updater_app.h"

namespace {

const QColor kGrey(192, 192, 192);
const QColor kBlack(0, 0, 0);

// One control where it must appear. The places are pixels with the font
// the program ships with (DejaVu Sans 8 pt at 96 dpi, whose dialog base
// units are 7 x 13 pixels): a change of the template, the font or the
// placing shows here.
struct Expected {
    const char* kind;  // "static", "centred", "icon", "edit", "button", "default button"
    int id;
    const char* text;
    QRect pixels;
    bool tabStop;
};

// Template 101, the form: 564 x 450 pixels.
const Expected kForm[] = {
    {"static", -1, "&Headline:", {5, 20, 63, 16}, false},
    {"edit", 1000, "", {68, 16, 487, 20}, true},
    {"static", -1, "Update &Text:", {5, 52, 242, 16}, false},
    {"edit", 1001, "", {7, 70, 548, 341}, true},
    {"button", 4, "&Update", {376, 423, 88, 23}, true},
    {"button", 2, "Cancel", {471, 423, 88, 23}, true},
    {"button", 3, "&About", {9, 423, 88, 23}, true},
    {"centred", -1, "http://www.tamberlo.example/", {98, 427, 277, 15}, false},
};
const QSize kFormSize(564, 450);

// Template 100, the About box: 380 x 89 pixels; the icon is 32 x 32.
const Expected kAbout[] = {
    {"icon", -1, "", {12, 24, 32, 32}, false},
    {"centred",
     -1,
     "Tamberlo News Updater\n\nCopyright \u00a9 1995 Tamberlo Software\n\n"
     "news@tamberlo.example\nhttp://www.tamberlo.example/",
     {47, 7, 268, 81},
     false},
    {"default button", 1, "OK", {319, 33, 56, 23}, true},
};
const QSize kAboutSize(380, 89);

QString Describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Checks every control of `window` against `expected`; gives what differs.
QStringList CheckControls(DialogWindow& window, const Expected* expected, int count) {
    QStringList problems;
    const QList<QWidget*> controls = ControlsOf(&window);
    if (controls.size() != count) return {QStringLiteral("%1 controls").arg(controls.size())};
    for (int i = 0; i < count; ++i) {
        const Expected& e = expected[i];
        QWidget* c = controls[i];
        const QString where = QStringLiteral("control %1 (%2): ").arg(i + 1).arg(e.text);
        auto problem = [&](const QString& what) { problems.append(where + what); };
        if (c->objectName() != QString::number(e.id)) problem("id " + c->objectName());
        if (!c->isVisible()) problem("hidden");
        const QRect g = c->geometry();
        const QString kind = QString::fromLatin1(e.kind);
        if (g != e.pixels) problem("at " + Describe(g));
        const bool tabStop = (c->focusPolicy() & Qt::TabFocus) != 0;
        if (tabStop != e.tabStop) problem("tab stop " + QString::number(tabStop));
        const QString text = QString::fromUtf8(e.text);
        if (auto* label = qobject_cast<QLabel*>(c)) {
            const Qt::Alignment h = label->alignment() & Qt::AlignHorizontal_Mask;
            if (kind == "icon") {
                if (label->pixmap().isNull()) problem("no icon");
            } else {
                if (label->text() != text) problem("text " + label->text());
                if ((kind == "centred") != (h == Qt::AlignHCenter)) problem("alignment");
                if (kind == "static" && h != Qt::AlignLeft) problem("alignment");
            }
            if (kind != "static" && kind != "centred" && kind != "icon") problem("a static");
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(c)) {
            if (kind != "edit") problem("an edit box");
            if (edit->toPlainText() != text) problem("text " + edit->toPlainText());
        } else if (auto* line = qobject_cast<QLineEdit*>(c)) {
            if (kind != "edit") problem("an edit box");
            if (line->text() != text) problem("text " + line->text());
        } else if (auto* button = qobject_cast<QPushButton*>(c)) {
            if (!kind.endsWith("button")) problem("a button");
            if (button->text() != text) problem("text " + button->text());
            if (button->isDefault() != (kind == "default button")) problem("default");
        } else {
            problem("unknown kind");
        }
    }
    return problems;
}

// What the template's colours look like on the screen: the surface, the
// static texts and the buttons grey with black text; the edit boxes as
// the desktop has them.
QStringList CheckColours(DialogWindow& window) {
    QStringList problems;
    const QImage shot = window.grab().toImage();
    auto pixel = [&](QWidget* c, QPoint at) { return shot.pixelColor(c->mapTo(&window, at)); };
    if (shot.pixelColor(1, 1) != kGrey) problems.append("surface " + shot.pixelColor(1, 1).name());
    const QPalette desktop = QApplication::palette();
    for (QWidget* c : ControlsOf(&window)) {
        const QString name = c->objectName();
        const QPalette p = c->palette();
        if (qobject_cast<QPlainTextEdit*>(c) != nullptr || qobject_cast<QLineEdit*>(c) != nullptr) {
            if (p.color(QPalette::Base) != desktop.color(QPalette::Base) ||
                p.color(QPalette::Text) != desktop.color(QPalette::Text)) {
                problems.append(name + ": edit colours");
            }
            const QColor inside = pixel(c, QPoint(c->width() / 3, c->height() / 2));
            if (inside != desktop.color(QPalette::Base))
                problems.append(name + " " + inside.name());
            continue;
        }
        if (p.color(QPalette::WindowText) != kBlack) problems.append(name + ": text colour");
        if (qobject_cast<QPushButton*>(c) != nullptr) {
            if (p.color(QPalette::Button) != kGrey || p.color(QPalette::ButtonText) != kBlack) {
                problems.append(name + ": button colours");
            }
            continue;
        }
        if (qobject_cast<QLabel*>(c)->pixmap().isNull()) {
            // A static text's corner shows the grey surface through it.
            const QColor corner = pixel(c, QPoint(0, c->height() - 1));
            if (corner != kGrey) problems.append(name + ": background " + corner.name());
        }
    }
    return problems;
}

}  // namespace

class AppShellTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        // Settings would land under HOME, which each test points at its site.
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            qunsetenv(name);
        }
    }

    void theFormAsItsTemplateLaysItOut() {
        Site site;
        QStringList problems, colours;
        QString title, fontFamily;
        bool fixedPitch = true;
        QSize size;
        QString resolvedFamily;
        QPoint origin;
        bool fixed = false, minimize = false, maximize = true;
        int pointSize = 0;
        QStringList names, labelled;
        QStringList visible;
        Screen screen;
        screen
            .OnForm([&](DialogWindow& form) {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (w->isVisible()) visible.append(w->windowTitle());
                }
                problems = CheckControls(form, kForm, int(std::size(kForm)));
                colours = CheckColours(form);
                title = form.windowTitle();
                size = form.size();
                origin = form.pos();
                fixed = form.minimumSize() == form.maximumSize();
                minimize = form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint);
                maximize = form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint);
                pointSize = form.font().pointSize();
                fontFamily = form.font().family();
                resolvedFamily = QFontInfo(form.font()).family();
                fixedPitch = QFontInfo(form.font()).fixedPitch();
                // What a screen reader reads for each control, and the label
                // it gives for each edit box.
                for (QWidget* c : ControlsOf(&form)) {
                    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
                    names.append(a->text(QAccessible::Name));
                    for (const auto& [label, relation] : a->relations(QAccessible::Label)) {
                        labelled.append(a->text(QAccessible::Name) + "=" +
                                        label->object()->objectName());
                    }
                }
                Key(&form, Qt::Key_Escape);
            })
            .Answer(QStringLiteral("Yes"));
        CUpdaterApp app;
        screen.Start();
        QCOMPARE(RunApplication("corvel"), 0);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(visible, QStringList{kFormTitle});  // the form and nothing else
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        QVERIFY2(colours.isEmpty(), qPrintable(colours.join("; ")));
        QCOMPARE(title, kFormTitle);
        QCOMPARE(size, kFormSize);
        QCOMPARE(origin, QPoint(0, 0));
        QVERIFY(fixed);
        QVERIFY(minimize);
        QVERIFY(!maximize);
        QCOMPARE(pointSize, 8);
        // MS Sans Serif is asked for as the desktop's sans-serif face.
        QCOMPARE(fontFamily, QStringLiteral("Sans Serif"));
        QVERIFY(!fixedPitch);
        // The pinned pixels below are this face's.
        QCOMPARE(resolvedFamily, QStringLiteral("DejaVu Sans"));
        QCOMPARE(names, (QStringList{"Headline:", "Headline:", "Update Text:", "Update Text:",
                                     "Update", "Cancel", "About", "http://www.tamberlo.example/"}));
        // The labels are the boxes' buddies; a screen reader reads the
        // texts without the access keys' marks.
        QCOMPARE(labelled, (QStringList{"Headline:=-1", "Update Text:=-1"}));
    }

    void theAboutBoxAsItsTemplateLaysItOut() {
        Site site;
        QStringList problems, colours;
        QString focus;
        QImage shown;
        bool centred = false;
        QSize size;
        bool fixed = false, minimize = true;
        Screen screen;
        screen.OnForm([&](DialogWindow& form) { Click(ControlOf(&form, IDC_ABOUT)); })
            .OnAbout([&](DialogWindow& about) {
                problems = CheckControls(about, kAbout, int(std::size(kAbout)));
                colours = CheckColours(about);
                focus = about.focusWidget() ? about.focusWidget()->objectName() : QString();
                shown = qobject_cast<QLabel*>(ControlsOf(&about)[0])->pixmap().toImage();
                centred = about.parentWidget() == ShownDialog(kFormTitle) &&
                          CentredOver(about, *ShownDialog(kFormTitle));
                size = about.size();
                fixed = about.minimumSize() == about.maximumSize();
                minimize = about.windowFlags().testFlag(Qt::WindowMinimizeButtonHint);
                Key(&about, Qt::Key_Return);
            })
            .OnForm([&](DialogWindow& form) { Key(&form, Qt::Key_Escape); })
            .Answer(QStringLiteral("Yes"));
        CUpdaterApp app;
        screen.Start();
        QCOMPARE(RunApplication("corvel"), 0);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        QVERIFY2(colours.isEmpty(), qPrintable(colours.join("; ")));
        QCOMPARE(focus, QStringLiteral("1"));
        QVERIFY(centred);  // over the form, not at the template's place on the screen
        QCOMPARE(size, kAboutSize);
        QVERIFY(fixed);
        QVERIFY(!minimize);
        // The icon is the one in res/, pixel for pixel.
        const QImage icon(QStringLiteral(CORVEL_SOURCE_DIR "/res/corvel.ico"));
        QCOMPARE(icon.size(), QSize(32, 32));
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32),
                 icon.convertToFormat(QImage::Format_ARGB32));
    }

    // However the form is closed, the program ends with exit code 0 and
    // leaves nothing in the home directory but the page and the postfix.
    void everyWayOutEndsWithCodeZeroAndWritesNoSettings_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QStringList>("contents");
        const QStringList site{"options.hpx", "postfix.hpx", "prefix.hpx"};
        QTest::newRow("Update") << "Update" << QStringList{"news.html"} + site;
        QTest::newRow("Update that fails")
            << "failing Update" << QStringList{"options.hpx", "prefix.hpx"};
        QTest::newRow("Cancel, Yes") << "Cancel" << site;
        QTest::newRow("Esc, Yes") << "Esc" << site;
        QTest::newRow("close box, Yes") << "close box" << site;
    }
    void everyWayOutEndsWithCodeZeroAndWritesNoSettings() {
        QFETCH(QString, way);
        QFETCH(QStringList, contents);
        Site site;
        if (way == "failing Update") site.Remove("postfix.hpx");
        Screen screen;
        screen.OnForm([&](DialogWindow& form) {
            qobject_cast<QLineEdit*>(ControlOf(&form, IDC_HEADLINE))->setText("h");
            qobject_cast<QPlainTextEdit*>(ControlOf(&form, IDC_TEXT))->setPlainText("t");
            if (way.endsWith("Update")) Click(ControlOf(&form, IDC_UPDATE));
            if (way == "Cancel") Click(ControlOf(&form, IDCANCEL));
            if (way == "Esc") Key(&form, Qt::Key_Escape);
            if (way == "close box") CloseBox(&form);
        });
        if (way == "failing Update") {
            // The form stays after the error box, until it is quit.
            screen.Answer(QStringLiteral("OK")).OnForm([](DialogWindow& form) {
                Key(&form, Qt::Key_Escape);
            });
        }
        if (way != "Update") screen.Answer(QStringLiteral("Yes"));
        CUpdaterApp app;
        screen.Start();
        QCOMPARE(RunApplication("corvel"), 0);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(site.Contents(), contents);
    }

    // Started where there is no options.hpx (from the desktop menu, in the
    // home directory), the program asks for the site's folder first. A
    // folder without options.hpx may get a new site, never over a file.
    void theSiteChooser_data() {
        // "cancel", "site"; a folder without options.hpx: "empty" answered
        // No, "new" (an empty one) answered Yes, "taken" (one that holds
        // prefix.hpx) answered Yes; "missing", a folder that does not exist.
        // In the box texts <site> stands for the site's folder.
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QStringList>("boxTexts");
        QTest::addColumn<QString>("formIn");  // the folder of the form; empty for none
        const auto noSite = [](const QString& folder) {
            return "The folder <site>/" + folder + " holds no site. Make a new one here?";
        };
        const QString taken = QStringLiteral(
            "This folder already holds a file named prefix.hpx, so no new site was made and "
            "nothing was written. Choose an empty folder for a new site.");
        QTest::newRow("Cancel") << QStringList{"cancel"} << QStringList{} << "";
        QTest::newRow("a good folder") << QStringList{"site"} << QStringList{} << ".";
        QTest::newRow("a folder without options.hpx, No, then Cancel")
            << QStringList{"empty", "cancel"} << QStringList{noSite("elsewhere")} << "";
        QTest::newRow("two without options.hpx, No, then a good folder")
            << QStringList{"empty", "empty", "site"}
            << QStringList{noSite("elsewhere"), noSite("elsewhere")} << ".";
        QTest::newRow("an empty folder, Yes: a new site")
            << QStringList{"new"} << QStringList{noSite("new")} << "new";
        QTest::newRow("a folder with prefix.hpx, Yes: nothing written, then Cancel")
            << QStringList{"taken", "cancel"} << QStringList{noSite("taken"), taken} << "";
        QTest::newRow("a folder that does not exist: said so, no site offered, then Cancel")
            << QStringList{"missing", "cancel"}
            << QStringList{"The folder <site>/missing does not exist. Choose a folder that "
                           "exists, or make it first."}
            << "";
    }
    void theSiteChooser() {
        QFETCH(QStringList, choices);
        QFETCH(QStringList, boxTexts);
        QFETCH(QString, formIn);
        Site site;
        const QString home = site.Path() + "/home";
        QDir().mkpath(home);
        for (const char* folder : {"elsewhere", "new", "taken"}) QDir(site.Path()).mkdir(folder);
        site.Write("taken/prefix.hpx", "mine");
        QDir::setCurrent(home);
        bool formCame = false;
        QString formDir;
        QStringList offered;  // the path each chooser opened with
        QString guidance;     // the text the chooser shows
        Screen screen;
        for (const QString& choice : choices) {
            const QString folder = choice == "site"    ? site.Path()
                                   : choice == "empty" ? site.Path() + "/elsewhere"
                                                       : site.Path() + "/" + choice;
            screen.OnChooser([choice, folder, &offered, &guidance](QDialog& chooser) {
                offered.append(chooser.findChild<QLineEdit*>()->text());
                for (const QLabel* label : chooser.findChildren<QLabel*>()) {
                    if (label->text().startsWith(QStringLiteral("Choose the folder"))) {
                        guidance = label->text();
                    }
                }
                if (choice == "cancel")
                    CancelChooser(chooser);
                else
                    ChooseFolder(chooser, folder);
            });
            if (choice == "empty") screen.Answer(QStringLiteral("No"));
            if (choice == "new" || choice == "taken") screen.Answer(QStringLiteral("Yes"));
            if (choice == "taken" || choice == "missing") screen.Answer(QStringLiteral("OK"));
        }
        // After a Cancel this step must never run: no form comes.
        screen.OnForm([&](DialogWindow& form) {
            formCame = true;
            formDir = QDir::currentPath();
            qobject_cast<QLineEdit*>(ControlOf(&form, IDC_HEADLINE))->setText("h");
            qobject_cast<QPlainTextEdit*>(ControlOf(&form, IDC_TEXT))->setPlainText("t");
            Click(ControlOf(&form, IDC_UPDATE));
        });
        CUpdaterApp app;
        screen.Start();
        QCOMPARE(RunApplication("corvel"), 0);
        QVERIFY2(screen.Failure().isEmpty(), qPrintable(screen.Failure()));
        const bool formShown = !formIn.isEmpty();
        QCOMPARE(screen.Finished(), formShown);
        QCOMPARE(formCame, formShown);
        QStringList texts;
        for (const BoxSeen& box : screen.Boxes()) {
            QCOMPARE(box.caption, kChooserTitle);
            // Over the chooser, which waits for the answer.
            QCOMPARE(box.keptAbove, kChooserTitle);
            QVERIFY(box.centred);
            texts.append(QString(box.text).replace(site.Path(), QStringLiteral("<site>")));
        }
        QCOMPARE(texts, boxTexts);
        // After a refusal the chooser stays with the path as typed.
        for (qsizetype i = 1; i < offered.size(); ++i) {
            QCOMPARE(QDir::cleanPath(offered[i]),
                     QDir::cleanPath(
                         site.Path() + "/" +
                         (choices[i - 1] == "empty" ? QString("elsewhere") : choices[i - 1])));
        }
        // The guidance says that an empty folder can become a new site.
        {
            QVERIFY2(guidance.contains(QStringLiteral("An empty folder can become a new site.")),
                     qPrintable(guidance));
        }
        // The chosen site got the update; nothing is kept of the choice.
        const QString page = formIn == "." ? "news.html" : formIn + "/news.html";
        if (formShown) {
            // Reached through the folder's handle: the working directory
            // stays where the program was started.
            QCOMPARE(QDir(formDir).canonicalPath(), QDir(home).canonicalPath());
            const QByteArray entry =
                formIn == "." ? "[H]h[T]t[E]" : "<h2>h</h2>\r\n<p>t</p>\r\n<hr>\r\n";
            QVERIFY2(site.Read(page).contains(entry), site.Read(page).constData());
        }
        QStringList contents{"elsewhere",   "home",       "new",   "options.hpx",
                             "postfix.hpx", "prefix.hpx", "taken", "taken/prefix.hpx"};
        if (formIn == ".") contents.append("news.html");
        if (formIn == "new") {
            contents << "new/news.html"
                     << "new/options.hpx"
                     << "new/postfix.hpx"
                     << "new/prefix.hpx";
        }
        contents.sort();
        QCOMPARE(site.Contents(), contents);
        QCOMPARE(site.Read("taken/prefix.hpx"), QByteArray("mine"));
    }

    // The chooser as the desktop's own: places, a path box that completes
    // and expands "~", the start folder open, folders only (hidden ones on
    // request), no arrow on a folder without folders, sites marked with the
    // program's icon; and it writes nothing.
    void theChooserAsTheDesktopsGive() {
        Site site;
        // A home some folders down, as the temporary folder may lie: the
        // chooser reads the folders on the way to it only as it needs them.
        const QString home = site.Path() + "/Deep/Home";
        qputenv("HOME", home.toLocal8Bit());
        for (const char* folder : {"Desktop", "Documents", "sub/leaf", ".hidden", "withsite"}) {
            QVERIFY(QDir(home).mkpath(folder));
        }
        // More rows below the home than a view holds, whatever the temporary
        // folder's own neighbours: a tree scrolls no further than its end.
        for (int i = 0; i < 40; ++i) {
            QVERIFY(
                QDir(site.Path()).mkpath(QStringLiteral("Deep/Later%1").arg(i, 2, 10, QChar('0'))));
        }
        QDir::setCurrent(home);
        site.Write("Deep/Home/withsite/options.hpx", kTestOptions);
        site.Write("Deep/Home/plain.txt", "x");
        const QStringList before = site.Contents();
        QStringList problems;
        auto expect = [&problems](bool holds, const QString& what) {
            if (!holds) problems.append(what);
        };
        Screen screen;
        auto look = [&](QDialog& chooser) {
            auto* places = chooser.findChild<QListWidget*>();
            auto* tree = chooser.findChild<QTreeView*>();
            auto* path = chooser.findChild<QLineEdit*>();
            auto* hidden = chooser.findChild<QCheckBox*>();
            auto* model = qobject_cast<QFileSystemModel*>(tree->model());
            QStringList placeNames;
            for (int i = 0; i < places->count(); ++i) placeNames.append(places->item(i)->text());
            expect(placeNames.mid(0, 4) ==
                       QStringList({"Home", "Desktop", "Documents", "File System"}),
                   "places " + placeNames.join(", "));
            const QModelIndex start = tree->currentIndex();
            expect(model->filePath(start) == home, "starts in " + model->filePath(start));
            expect(tree->isExpanded(start), "the start folder is not open");
            // In view, at the top, once the folders on its way are read.
            QTRY_VERIFY_WITH_TIMEOUT(tree->visualRect(start).top() == 0, 60000);
            // The names of one level line up: every folder has an icon of
            // the size of the sites' mark.
            const QSize mark = model->index(home + "/withsite")
                                   .data(Qt::DecorationRole)
                                   .value<QIcon>()
                                   .actualSize(QSize(16, 16));
            const QSize plain = model->index(home + "/sub")
                                    .data(Qt::DecorationRole)
                                    .value<QIcon>()
                                    .actualSize(QSize(16, 16));
            expect(!plain.isEmpty() && plain == mark,
                   "a plain folder's icon is " + QString::number(plain.width()) + " wide");
            auto children = [&] {
                QStringList names;
                const QModelIndex at = model->index(home);
                for (int row = 0; row < model->rowCount(at); ++row) {
                    names.append(model->index(row, 0, at).data().toString());
                }
                names.sort();
                return names;
            };
            QTRY_COMPARE_WITH_TIMEOUT(children().size(), 4, 60000);
            expect(children() == QStringList({"Desktop", "Documents", "sub", "withsite"}),
                   "folders " + children().join(", "));
            hidden->click();
            QTRY_COMPARE_WITH_TIMEOUT(children().size(), 5, 60000);
            expect(children().contains(".hidden"), "no hidden folder on request");
            const QModelIndex sub = model->index(home + "/sub");
            QTRY_VERIFY_WITH_TIMEOUT(!tree->isExpanded(sub) && model->hasChildren(sub), 60000);
            expect(!model->hasChildren(model->index(home + "/sub/leaf")), "an arrow on a leaf");
            const QImage siteIcon = QIcon(":/icon/2").pixmap(16).toImage();
            auto iconOf = [&](const QString& folder) {
                return model->index(home + "/" + folder).data(Qt::DecorationRole).value<QIcon>();
            };
            expect(iconOf("withsite").pixmap(16).toImage() == siteIcon, "the site is not marked");
            expect(iconOf("sub").pixmap(16).toImage() != siteIcon, "a plain folder is marked");
            path->setFocus();
            path->selectAll();
            // "~/" alone offers the home folder's folders, the hidden one too now.
            Type(&chooser, "~/");
            expect(path->text() == home + "/", "~/ gives " + path->text());
            QTRY_VERIFY_WITH_TIMEOUT(path->completer()->popup()->isVisible(), 60000);
            expect(path->completer()->completionCount() == 5,
                   "~/ offers " + QString::number(path->completer()->completionCount()));
            path->selectAll();
            Type(&chooser, "~/su");
            expect(path->text() == home + "/su", "~ gives " + path->text());
            QTRY_VERIFY_WITH_TIMEOUT(path->completer()->completionCount() > 0, 60000);
            expect(path->completer()->currentCompletion() == home + "/sub",
                   "completes to " + path->completer()->currentCompletion());
            Type(&chooser, "b");
            expect(model->filePath(tree->currentIndex()) == home + "/sub",
                   "the tree is not on the typed folder");
            const QList<QListWidgetItem*> documents =
                places->findItems("Documents", Qt::MatchExactly);
            places->itemClicked(documents.first());
            expect(path->text() == home + "/Documents", "the place gives " + path->text());
        };
        // A failed QTRY leaves the look early; the chooser goes either way.
        screen.OnChooser([&](QDialog& chooser) {
            look(chooser);
            CancelChooser(chooser);
        });
        screen.Start();
        std::string folder;
        QVERIFY(BrowseForFolder(nullptr, "Choose Site Folder", "t", folder) ==
                FolderChoice::kCancelled);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        QCOMPARE(site.Contents(), before);
    }

    // Once the user has moved in the tree, by key, click or scroll bar, a
    // sort that comes late leaves the view as the user left it, not back on
    // the start folder.
    void theChooserStaysWhereTheUserMoved_data() {
        QTest::addColumn<QString>("move");
        QTest::newRow("the End key") << "key";
        QTest::newRow("a click on a folder") << "click";
        QTest::newRow("the scroll bar") << "bar";
    }

    void theChooserStaysWhereTheUserMoved() {
        QFETCH(QString, move);
        Site site;
        const QString start = site.Path() + "/start";
        // More folders below the start than the view shows, so that the
        // tree can scroll well past it.
        for (int i = 0; i < 80; ++i) {
            QVERIFY(QDir(start).mkpath(QStringLiteral("f%1").arg(i, 2, 10, QChar('0'))));
        }
        QStringList problems;
        Screen screen;
        auto look = [&](QDialog& chooser) {
            auto* tree = chooser.findChild<QTreeView*>();
            auto* model = qobject_cast<QFileSystemModel*>(tree->model());
            QScrollBar* bar = tree->verticalScrollBar();
            const QModelIndex at = model->index(start);
            QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(at), 80, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(tree->visualRect(at).top() == 0, 60000);
            const int following = bar->value();
            if (move == "key") {
                QTest::keyClick(tree, Qt::Key_End);
            } else if (move == "click") {
                // The row below the start folder: one of its folders, which
                // one depends on whether the model has sorted them yet.
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                                  tree->visualRect(model->index(0, 0, at)).center());
                const QString clicked = model->filePath(tree->currentIndex());
                if (!clicked.startsWith(start + "/")) problems.append("the click took " + clicked);
                bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            } else {
                bar->triggerAction(QAbstractSlider::SliderToMaximum);
            }
            const int moved = bar->value();
            if (moved == following) problems.append("the " + move + " did not move the view");
            // A new layout, as the model's own sort gives when it comes late
            // (the model sorts again only for another order).
            model->sort(0, Qt::DescendingOrder);
            // Settled once a posted call and then a zero timer have run: the
            // chooser's scroll, whichever of the two it is, has come by then.
            bool settled = false;
            QMetaObject::invokeMethod(
                &chooser, [&] { QTimer::singleShot(0, &chooser, [&settled] { settled = true; }); },
                Qt::QueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(settled, 60000);
            if (bar->value() != moved) {
                problems.append("the sort scrolled the view from " + QString::number(moved) +
                                " to " + QString::number(bar->value()) + " (the start folder at " +
                                QString::number(following) + ")");
            }
        };
        screen.OnChooser([&](QDialog& chooser) {
            look(chooser);
            CancelChooser(chooser);
        });
        screen.Start();
        std::string folder = start.toStdString();
        QVERIFY(BrowseForFolder(nullptr, "Choose Site Folder", "t", folder) ==
                FolderChoice::kCancelled);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    }

    // The buttons of the chooser and of the boxes carry their text only, as
    // every other box on the desktop.
    void noButtonCarriesAnIcon() {
        Site site;
        QDir(site.Path()).mkdir("elsewhere");
        QStringList withIcons;
        auto checkButtons = [&withIcons](QWidget& window) {
            const QList<QAbstractButton*> buttons = window.findChildren<QAbstractButton*>();
            QVERIFY(!buttons.isEmpty());
            for (QAbstractButton* button : buttons) {
                if (!button->icon().isNull()) withIcons.append(button->text());
            }
        };
        Screen screen;
        screen.OnChooser([&](QDialog& chooser) {
            checkButtons(chooser);
            ChooseFolder(chooser, site.Path() + "/elsewhere");
        });
        screen.OnBox([&](QMessageBox& box) {
            checkButtons(box);
            PressButton(box, QStringLiteral("No"));
        });
        screen.OnChooser([](QDialog& chooser) { CancelChooser(chooser); });
        QDir::setCurrent(site.Path() + "/elsewhere");
        CUpdaterApp app;
        screen.Start();
        QCOMPARE(RunApplication("corvel"), 0);
        QVERIFY2(screen.Ok(), qPrintable(screen.Failure()));
        QCOMPARE(withIcons, QStringList{});
    }

    // The new site is UTF-8 and declares it; its history is empty but for
    // the closing tags, and the page shows the head and that history.
    void aNewSiteIsAUtf8SiteWithAnEmptyHistory() {
        Site site;
        QDir::setCurrent(site.Path());
        for (const char* name : {"options.hpx", "prefix.hpx", "postfix.hpx"}) site.Remove(name);
        const std::filesystem::path folder = site.Path().toStdString();
        const NewSiteOutcome outcome = MakeNewSite(folder);
        QCOMPARE(outcome.result, NewSite::Made);
        QVERIFY(site.Read("prefix.hpx").contains("<meta charset=\"utf-8\">"));
        QCOMPARE(site.Read("options.hpx").split('\n').first(), QByteArray("news.html\r"));
        QCOMPARE(site.Read("postfix.hpx"), QByteArray("</body>\r\n</html>\r\n"));
        QCOMPARE(site.Read("news.html"), site.Read("prefix.hpx") + site.Read("postfix.hpx"));
        // A second time every name is taken, the first one named.
        const NewSiteOutcome again = MakeNewSite(folder);
        QCOMPARE(again.result, NewSite::NameTaken);
        QCOMPARE(QString(again.name), QString("options.hpx"));
        // The last name alone, even as a dangling link, stops it too.
        for (const char* name : {"options.hpx", "prefix.hpx", "postfix.hpx", "news.html"}) {
            site.Remove(name);
        }
        QVERIFY(QFile::link("nowhere", "news.html"));
        const NewSiteOutcome link = MakeNewSite(folder);
        QCOMPARE(link.result, NewSite::NameTaken);
        QCOMPARE(QString(link.name), QString("news.html"));
        QCOMPARE(site.Contents(), QStringList{"news.html"});
    }
};

QTEST_MAIN(AppShellTest)
#include "app_shell_test.moc"

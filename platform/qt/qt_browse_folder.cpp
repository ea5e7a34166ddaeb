#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <cstring>

#include "platform/browse_folder.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_window.h"

namespace {

constexpr int kPathRole = Qt::UserRole;

// The folder icon the desktop gives, or the style's own where its theme has
// none (one that paints nothing would leave the names of a level out of
// line). Files get none: they are never shown, and the models would look
// each one's type icon up in the theme's folders as they read a folder.
class FolderIcons : public QAbstractFileIconProvider {
  public:
    FolderIcons() {
        folder_ = QFileIconProvider().icon(QAbstractFileIconProvider::Folder);
        if (folder_.pixmap(16).isNull()) {
            folder_ = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        }
    }

    // Called from the models' reading threads too, which only copy the icon
    // made here (a QIcon is implicitly shared, and copies safely).
    QIcon icon(IconType) const override { return folder_; }
    QIcon icon(const QFileInfo& info) const override { return info.isDir() ? folder_ : QIcon(); }

  private:
    QIcon folder_;
};

// Folders only; a folder with no folder in it shows no expand arrow, and
// one that holds a site shows the program's icon.
class FolderModel : public QFileSystemModel {
  public:
    explicit FolderModel(FolderIcons& icons) {
        setIconProvider(&icons);
        setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
        // No watcher: the tree is a snapshot of a short visit.
        setOption(QFileSystemModel::DontWatchForChanges);
    }

    void ShowHidden(bool show) {
        setFilter(show ? filter() | QDir::Hidden : filter() & ~QDir::Hidden);
    }

    bool hasChildren(const QModelIndex& parent) const override {
        // The invalid index stands for the invisible root above the file system, which must count
        // as having children for the view to show anything.
        if (!parent.isValid()) return true;
        if (!QFileSystemModel::hasChildren(parent)) return false;
        // The base class answers yes for directories without looking inside, so the disk is asked
        // here. The search stops at the first match, and it uses the current filter, so a folder
        // holding only hidden folders gets its arrow only while those are shown.
        QDirIterator folders(filePath(parent), filter() & ~QDir::Files);
        return folders.hasNext();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // Only the name column carries an icon. The test looks at the disk each time the view asks
        // for the decoration.
        if (role == Qt::DecorationRole && index.column() == 0 &&
            QFileInfo::exists(filePath(index) + QStringLiteral("/options.hpx"))) {
            return site_;
        }
        return QFileSystemModel::data(index, role);
    }

  private:
    QIcon site_{QStringLiteral(":/icon/2")};
};

// A path as typed: "~" and "~/..." name the home directory.
QString Expanded(const QString& typed) {
    if (typed == QStringLiteral("~")) return QDir::homePath();
    // mid(1) drops the tilde and keeps the slash: with home /home/u, "~/site" becomes
    // "/home/u/site". A form such as "~name" is returned unchanged.
    if (typed.startsWith(QStringLiteral("~/"))) return QDir::homePath() + typed.mid(1);
    return typed;
}

// Its own widgets, not QFileDialog: that one saves its state in a settings
// file when it closes, and this program writes no settings.
class FolderBox : public QDialog {
  public:
    FolderBox(const QString& caption, const QString& text, const QString& start, QWidget* owner,
              FolderCheck check, void* context)
        : QDialog(owner), check_(check), context_(context) {
        setWindowTitle(caption);
        ApplyDialogColors(this);
        auto* layout = new QGridLayout(this);

        auto* explanation = new QLabel(text, this);
        explanation->setTextFormat(Qt::PlainText);
        explanation->setWordWrap(true);
        layout->addWidget(explanation, 0, 0, 1, 2);

        places_ = new QListWidget(this);
        places_->setAccessibleName(QStringLiteral("Places"));
        AddPlaces();
        places_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        places_->setMaximumWidth(places_->sizeHintForColumn(0) + 2 * places_->frameWidth() + 8);
        KeepDesktopColors(places_);
        layout->addWidget(places_, 1, 0);

        tree_ = new QTreeView(this);
        tree_->setModel(&model_);
        for (int column = 1; column < model_.columnCount(); ++column) tree_->hideColumn(column);
        tree_->header()->hide();
        tree_->setAccessibleName(caption);
        KeepDesktopColors(tree_);
        layout->addWidget(tree_, 1, 1);

        hidden_ = new QCheckBox(QStringLiteral("Show &hidden folders"), this);
        layout->addWidget(hidden_, 2, 1);

        auto* pathLabel = new QLabel(QStringLiteral("&Folder:"), this);
        path_ = new QLineEdit(this);
        pathLabel->setBuddy(path_);
        KeepDesktopColors(path_);
        completionModel_.setIconProvider(&icons_);
        completionModel_.setRootPath(QDir::rootPath());
        completer_ = new QCompleter(&completionModel_, this);
        completer_->setCompletionMode(QCompleter::PopupCompletion);
        path_->setCompleter(completer_);
        // Enter with no completion picked is the OK of a typed path, which
        // the completer's popup would otherwise swallow.
        completer_->popup()->installEventFilter(this);
        popup_ = completer_->popup();
        layout->addWidget(pathLabel, 3, 0, 1, 2);
        layout->addWidget(path_, 4, 0, 1, 2);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &FolderBox::Check);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons, 5, 0, 1, 2);
        layout->setColumnStretch(1, 1);
        layout->setRowStretch(1, 1);

        connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) {
                    if (!current.isValid()) return;
                    // A move of the user's own, by key or click, ends the
                    // following: a late sort must not pull the view away.
                    if (model_.filePath(current) != shown_) following_ = false;
                    if (!typing_) path_->setText(model_.filePath(current));
                });
        connect(places_, &QListWidget::itemActivated, this,
                [this](QListWidgetItem* item) { GoTo(item->data(kPathRole).toString()); });
        connect(places_, &QListWidget::itemClicked, this,
                [this](QListWidgetItem* item) { GoTo(item->data(kPathRole).toString()); });
        connect(hidden_, &QCheckBox::toggled, this, [this](bool show) {
            model_.ShowHidden(show);
            completionModel_.setFilter(model_.filter());
        });
        connect(path_, &QLineEdit::textEdited, this, [this](const QString& typed) {
            const QString expanded = Expanded(typed);
            if (expanded != typed) path_->setText(expanded);
            // The completer looks only among folders the model has read; the
            // folder being typed into is read now, however deep it lies.
            const QModelIndex within = completionModel_.index(QFileInfo(expanded).path());
            if (within.isValid() && completionModel_.canFetchMore(within)) {
                completionModel_.fetchMore(within);
            }
            // The tree follows a typed folder that exists, and its folders
            // are read for the completions.
            if (QFileInfo(expanded).isDir()) {
                const QModelIndex folder = completionModel_.index(expanded);
                if (completionModel_.canFetchMore(folder)) completionModel_.fetchMore(folder);
                typing_ = true;
                Show(expanded);
                typing_ = false;
            }
        });
        // The tree fills in as the folders are read, and sorts itself a
        // moment later: the start folder is scrolled to the top as each
        // folder on its way comes in and after each sort, once the rows are
        // laid out, until the user scrolls, clicks or moves in the tree.
        connect(&model_, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex& parent) {
                    if (shown_.startsWith(model_.filePath(parent))) ScrollToShown();
                });
        connect(&model_, &QAbstractItemModel::layoutChanged, this, [this] { ScrollToShown(); });
        connect(tree_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
                [this] { following_ = false; });
        connect(tree_, &QAbstractItemView::pressed, this, [this] { following_ = false; });
        // The completions of a folder come once its rows are in: a typed
        // "~/" or "/usr/" shows them then, not only at the next key.
        connect(
            &completionModel_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent) {
                const QString typed = Expanded(path_->text());
                // Not while a box is up: the path box has given up its
                // completer then, and complete() needs its widget.
                if (path_->completer() != completer_ || !path_->hasFocus() ||
                    !typed.endsWith(u'/')) {
                    return;
                }
                if (QDir::cleanPath(typed) != QDir::cleanPath(completionModel_.filePath(parent))) {
                    return;
                }
                completer_->setCompletionPrefix(typed);
                completer_->complete();
            });

        model_.setRootPath(QDir::rootPath());
        completionModel_.setFilter(model_.filter());
        GoTo(start);
        path_->selectAll();
        path_->setFocus(Qt::OtherFocusReason);
        resize(560, 460);
    }

    // The folder the edit box names; a relative path counts from the
    // directory the box opened on.
    QString Folder() const {
        // Blanks are trimmed before the expansion, so that " ~/site" is still recognised as a home
        // path. An absolute path passes through unchanged.
        return QDir::current().absoluteFilePath(Expanded(path_->text().trimmed()));
    }

  protected:
    // Qt runs the filter installed last first, so this one sees the key before the completer's own
    // filter on the popup.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != popup_ || event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        // With a completion highlighted, Enter is left to the completer, which picks that entry.
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || popup_->currentIndex().isValid()) {
            return false;
        }
        popup_->hide();
        // QDialog answers Enter by clicking its default button, here OK, which leads to Check.
        // Returning true then keeps the completer from handling the same key.
        QCoreApplication::sendEvent(this, event);
        return true;
    }

  private:
    void AddPlace(const QString& name, const QString& path) {
        if (path.isEmpty() || !QFileInfo(path).isDir()) return;
        // The first name given to a path wins: if Desktop resolves to the home directory, only
        // Home is listed.
        for (int i = 0; i < places_->count(); ++i) {
            if (places_->item(i)->data(kPathRole).toString() == path) return;
        }
        // Long names are cut in the middle to about 18 average characters, which also bounds the
        // width of the list; the tooltip still gives the full path.
        const QString shown =
            fontMetrics().elidedText(name, Qt::ElideMiddle, fontMetrics().averageCharWidth() * 18);
        auto* item = new QListWidgetItem(shown, places_);
        item->setData(kPathRole, path);
        item->setToolTip(path);
    }

    // Home, Desktop and Documents where they exist, then the file system and
    // every volume mounted where desktops mount them.
    void AddPlaces() {
        AddPlace(QStringLiteral("Home"), QDir::homePath());
        AddPlace(QStringLiteral("Desktop"),
                 QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
        AddPlace(QStringLiteral("Documents"),
                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        AddPlace(QStringLiteral("File System"), QDir::rootPath());
        for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
            const QString root = volume.rootPath();
            if (!volume.isValid() || !volume.isReady()) continue;
            // The prefixes end in a slash, so a volume at /mnt/data is listed but one mounted on
            // /mnt itself is not.
            if (!root.startsWith(QStringLiteral("/media/")) &&
                !root.startsWith(QStringLiteral("/run/media/")) &&
                !root.startsWith(QStringLiteral("/mnt/"))) {
                continue;
            }
            AddPlace(volume.displayName(), root);
        }
    }

    // Shows `folder` in the tree, expanded, and puts it in the edit box.
    void GoTo(const QString& folder) {
        popup_->hide();
        Show(folder);
        // Set explicitly, since Show changes no text when the folder is already current or the
        // model does not know it.
        path_->setText(folder);
    }

    void Show(const QString& folder) {
        shown_ = QDir::cleanPath(folder);
        following_ = true;
        const QModelIndex here = model_.index(shown_);
        if (!here.isValid()) return;
        tree_->setCurrentIndex(here);
        tree_->expand(here);
        tree_->scrollTo(here);
    }

    // Scrolled once the view has its size and its rows: before, a scroll
    // would leave the tree at "/".
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        ScrollToShown();
    }

    void ScrollToShown() {
        QTimer::singleShot(0, this, [this] {
            if (!following_) return;
            const QModelIndex here = model_.index(shown_);
            if (here.isValid()) tree_->scrollTo(here, QAbstractItemView::PositionAtTop);
        });
    }

    // OK: the caller decides on the folder while the box stays up.
    void Check() {
        const QByteArray folder = QFile::encodeName(QDir::cleanPath(Folder()));
        // A folder read while the caller's box is up would open the
        // completion over the box, and the popup would take the click
        // meant for its buttons: the path box completes nothing meanwhile.
        popup_->hide();
        path_->setCompleter(nullptr);
        if (check_ == nullptr || check_(folder.constData(), context_)) {
            accept();
            return;
        }
        // Back with no prefix: a folder read late completes nothing until
        // the next key.
        completer_->setCompletionPrefix(QString());
        path_->setCompleter(completer_);
        path_->setFocus(Qt::OtherFocusReason);
    }

    FolderIcons icons_;
    FolderModel model_{icons_};
    QFileSystemModel completionModel_;
    QCompleter* completer_ = nullptr;
    QListWidget* places_ = nullptr;
    QTreeView* tree_ = nullptr;
    QCheckBox* hidden_ = nullptr;
    QLineEdit* path_ = nullptr;
    QAbstractItemView* popup_ = nullptr;
    QString shown_;
    // Whether the tree still follows shown_ as its rows come in.
    bool following_ = true;
    // True only while the textEdited handler moves the tree.
    bool typing_ = false;
    FolderCheck check_;
    // Handed to check_ as it came; the box neither reads nor frees it.
    void* context_;
};

// path works both ways: on entry it names the start folder, with empty meaning the current
// directory, and it is overwritten only when a folder is chosen, so cancelling leaves it as it
// was.
FolderChoice RunFolderBox(HWND owner, const char* caption, const char* text, std::string& path,
                          FolderCheck check, void* context) {
    QWidget* ownerWidget = WidgetFromHwnd(owner);
    const QString start = !path.empty() ? QFile::decodeName(path.c_str()) : QDir::currentPath();
    FolderBox box(FromUtf8(caption != nullptr ? caption : ""),
                  FromUtf8(text != nullptr ? text : ""), start, ownerWidget, check, context);
    RunModalLoop(&box, ownerWidget);
    if (box.result() != QDialog::Accepted) return FolderChoice::kCancelled;
    // Built the same way as in Check, so the caller gets the folder in the form the callback
    // accepted.
    path = QFile::encodeName(QDir::cleanPath(box.Folder())).toStdString();
    return FolderChoice::kChosen;
}

}  // namespace

FolderChoice BrowseForFolder(HWND owner, const char* caption, const char* text, std::string& path) {
    return RunFolderBox(owner, caption, text, path, nullptr, nullptr);
}

FolderChoice BrowseForCheckedFolder(HWND owner, const char* caption, const char* text,
                                    std::string& path, FolderCheck check, void* context) {
    return RunFolderBox(owner, caption, text, path, check, context);
}

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstring>

#include "platform/browse_folder.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_window.h"

namespace {

// Its own widgets, not QFileDialog: that one saves its state in a settings
// file when it closes, and this program writes no settings.
class FolderBox : public QDialog {
  public:
    FolderBox(const QString& caption, const QString& text, const QString& start, QWidget* owner)
        : QDialog(owner) {
        setWindowTitle(caption);
        ApplyDialogColors(this);
        auto* layout = new QVBoxLayout(this);

        auto* explanation = new QLabel(text, this);
        explanation->setTextFormat(Qt::PlainText);
        explanation->setWordWrap(true);
        layout->addWidget(explanation);

        model_.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
        model_.setRootPath(QDir::rootPath());
        tree_ = new QTreeView(this);
        tree_->setModel(&model_);
        for (int column = 1; column < model_.columnCount(); ++column) tree_->hideColumn(column);
        tree_->header()->hide();
        tree_->setAccessibleName(caption);
        KeepDesktopColors(tree_);
        layout->addWidget(tree_, 1);

        auto* pathLabel = new QLabel(QStringLiteral("Folder:"), this);
        path_ = new QLineEdit(this);
        pathLabel->setBuddy(path_);
        KeepDesktopColors(path_);
        layout->addWidget(pathLabel);
        layout->addWidget(path_);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);

        connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) {
                    if (current.isValid()) path_->setText(model_.filePath(current));
                });
        const QModelIndex here = model_.index(start);
        tree_->setCurrentIndex(here);
        // The tree fills in as the folders are read.
        connect(&model_, &QFileSystemModel::directoryLoaded, this,
                [this] { tree_->scrollTo(tree_->currentIndex()); });
        path_->setText(start);
        path_->selectAll();
        path_->setFocus(Qt::OtherFocusReason);
        resize(420, 440);
    }

    // The folder the edit box names; a relative path counts from the
    // directory the box opened on.
    QString Folder() const { return QDir::current().absoluteFilePath(path_->text().trimmed()); }

  private:
    QFileSystemModel model_;
    QTreeView* tree_ = nullptr;
    QLineEdit* path_ = nullptr;
};

}  // namespace

BOOL BrowseForFolder(HWND owner, const char* caption, const char* text, char* path, int size) {
    if (path == nullptr || size <= 0) return FALSE;
    QWidget* ownerWidget = WidgetFromHwnd(owner);
    const QString start = path[0] != '\0' ? QFile::decodeName(path) : QDir::currentPath();
    FolderBox box(FromUtf8(caption != nullptr ? caption : ""),
                  FromUtf8(text != nullptr ? text : ""), start, ownerWidget);
    RunModalLoop(&box, ownerWidget);
    if (box.result() != QDialog::Accepted) return FALSE;
    const QByteArray folder = QFile::encodeName(QDir::cleanPath(box.Folder()));
    if (folder.size() >= size) return FALSE;
    std::memcpy(path, folder.constData(), static_cast<std::size_t>(folder.size()) + 1);
    return TRUE;
}

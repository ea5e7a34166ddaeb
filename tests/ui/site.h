// Test support: a site in a fresh temporary directory that is the current
// directory and the home directory while the test runs, so that anything
// the program wrote would show up in it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The entry frame of the test site's options: an entry reads
// "[H]" headline "[T]" text "[E]", and a blank line gives "<p>".
inline const QByteArray kTestOptions = "news.html\r\n<p>\r\n[H]\r\n[T]\r\n[E]\r\n";
inline const QByteArray kTestPrefix = "<html><body>\r\n";
inline const QByteArray kTestPostfix = "<p>older</p>\r\n</body></html>\r\n";

class Site {
  public:
    explicit Site(const QByteArray& options = kTestOptions, const QByteArray& prefix = kTestPrefix,
                  const QByteArray& postfix = kTestPostfix);
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    QString Path() const { return dir_.path(); }
    // The file's bytes; a null array when it does not exist.
    QByteArray Read(const QString& name) const;
    void Write(const QString& name, const QByteArray& bytes) const;
    void Remove(const QString& name) const;
    // Every file and directory below the site, hidden ones included,
    // as relative paths, sorted.
    QStringList Contents() const;
    // The page's new entry: what follows the prefix and precedes the old
    // postfix text; null when the page does not have that shape.
    QByteArray NewEntry() const;

  private:
    QTemporaryDir dir_;
    QString previousDir_;
    QByteArray previousHome_;
    QByteArray postfix_;
    QByteArray prefix_;
};

#pragma once

#include <QIODevice>
#include <QString>

// A file written beside its target and put in the target's place only when
// every byte has reached the disk. Until commit() succeeds the old file stays
// as it was, byte for byte; a failed or abandoned write removes its temporary
// file. The target is replaced as a name: a symbolic link standing there is
// replaced by the new file, its target is never written through.
class ReplacingFile final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY(ReplacingFile)

public:
    explicit ReplacingFile(const QString& path);
    ~ReplacingFile() override;

    // Creates the temporary file in the target's folder; false when it cannot.
    bool open();
    // Syncs, closes and renames over the target. False on any failure, which
    // leaves the old file whole and removes the temporary one.
    bool commit();
    // Drops what was written; the old file stays.
    void discard();

    // Why the last operation failed, in the user's words; empty when it did not.
    QString failureReason() const;
    bool failed() const { return m_errno != 0; }
    QString path() const { return m_path; }

    bool isSequential() const override { return true; }

    // Removes the temporary files that writes of targets matching
    // targetPattern (a wildcard, such as "*.cache") in folder left behind
    // when their process was killed: only names of this writer's pattern,
    // only the user's own regular files, only those no running write holds
    // and that have not changed for a couple of minutes. Gives how many.
    static int removeLeftovers(const QString& folder, const QString& targetPattern);

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    void fail(int error);
    void removeTemporary();

    QString m_path;
    QString m_tempPath;
    int m_fd = -1;
    int m_errno = 0;
};

// The words for an errno-style failure code, in Japanese.
QString fileErrorText(int error);

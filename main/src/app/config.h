#pragma once

#include <atomic>

#include <QChar>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include "app/iconfigchanged.h"
#include "support/measuredsize.h"
#include "support/sizeformat.h"

class QJsonValue;

// The values that survive a run, kept in "<application name>.json" in the
// working directory. Loaded once by App's constructor, saved once by its
// destructor; the owning widgets read and write the fields directly.
class Config final : public QObject, public IConfigChanged {
    Q_OBJECT
    Q_INTERFACES(IConfigChanged)
    Q_DISABLE_COPY(Config)

public:
    Config();

    static Config& instance();

    QPoint pos { 0, 0 };
    QSize size { -1, -1 };
    QPoint transPos { 0, 0 };
    QSize transSize { -1, -1 };
    QChar driveLetter;
    QString treeWidgetHeaderSize;
    QString treeWidget2_HeaderSize;
    QString splitterSize;
    int tabIndex = 0;
    // The folder selected last, started on next time when it still exists.
    QString lastFolder;
    // Which measure the sizes are shown in: the space on the disk unless the
    // user chose the file length. Read by listings on their own threads.
    std::atomic<SizeBasis> sizeBasis { SizeBasis::Allocated };
    // The unit sizes are written in: whole kilobytes unless the user chose
    // the unit that suits each value. Read by listings on their own threads.
    std::atomic<SizeUnit> sizeUnit { SizeUnit::Kilobytes };
    // How many of the largest files each analysis keeps ("largestFiles",
    // 0 to 100000; missing or not a number: 1000).
    int largestFiles = 1000;
    // How much of the sizes' history is kept: snapshots per analysed folder
    // and megabytes per drive (the drive's history file).
    int historySnapshots = 60;
    int historyMaxMB = 256;
    // The most folders watched for live totals; -1: half the system's limit.
    qint64 liveWatchBudget = -1;
    // Totals older than this many hours are walked again after the start
    // (0: at every start; negative: never), and drawn grey when not live.
    double recheckHours = 1;

    // The settings file's words for a basis, and back (anything else: the
    // space on the disk).
    static QString sizeBasisName(SizeBasis basis);
    static SizeBasis sizeBasisOf(const QJsonValue& value);
    // The same for the unit ("KB" or "auto"; anything else: kilobytes).
    static QString sizeUnitName(SizeUnit unit);
    static SizeUnit sizeUnitOf(const QJsonValue& value);

    void load();
    // "largestFiles" of the settings file alone, read without loading the
    // rest (the analysis without a window).
    static int largestFilesSetting();
    // Writes the settings file. False when it could not be written whole: the
    // old file then stays as it was and saveError() says why. A save of the
    // very bytes this run has already written skips the disk.
    bool save();
    void configChanged() override;

    // The user's words for the last failed save (file name and reason);
    // empty after a successful one.
    QString saveError() const;
    // True the first time it is asked after a failed save in this run, so a
    // failure is shown in a box once per run, not at every save.
    bool takeFailureNotice();

    // The settings file's name: application name + ".json".
    static QString filePath();
    // Back to the values before any load (used by tests).
    void reset();

    static QPoint jsonToPoint(const QJsonValue& value);
    static QSize jsonToSize(const QJsonValue& value);

private:
    // Drops saved states that Qt would choke on; they fall back to defaults.
    void dropImplausibleStates();

    QByteArray m_written; // what the last successful save wrote
    QString m_saveError;
    bool m_failureNoticed = false;
};

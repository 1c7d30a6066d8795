/*
 * Keeps the program's settings in one shared object and moves them to and from a JSON file in the
 * working folder. load reads each key through a small converter that turns missing or odd values
 * into a usable one, then passes the history limits on, fills in a drive and drops saved widget
 * states that do not look right. save writes the same keys back, skips the write if the file
 * already holds them, and remembers a failure until a later write succeeds. A key added to one of
 * the two has to be added to the other, and to reset.
 */
#include "config.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRect>
#include <QScreen>
#include <QtDebug>

#include "app/savedstatecheck.h"
#include "filedb/historyfile.h"
#include "support/drive.h"
#include "support/fileutil.h"

namespace {

// Constructed before main runs, so no application object exists yet at that point; the file is not
// read until load is called.
Config theConfig;

// Two integers from "x y"; anything but exactly two blank-separated parts
// gives the fallback. Non-numbers read as 0.
QPair<int, int> jsonToPair(const QJsonValue& value, int fallback, bool* ok)
{
    *ok = false;
    // A missing key is undefined rather than null and passes this test, but its text is empty and
    // splits into one part, so it ends at the fallback too.
    if (value.isNull())
        return { fallback, fallback };
    const QStringList parts = value.toString().split(QLatin1Char(' '));
    if (parts.size() != 2)
        return { fallback, fallback };
    *ok = true;
    return { parts.at(0).toInt(), parts.at(1).toInt() };
}

// The counterpart of jsonToPair: 10 and 20 become "10 20". The single blank matters, as a second
// one would split into three parts and be refused.
void writePair(QJsonObject& object, const QString& key, int a, int b)
{
    object.insert(key, QStringLiteral("%1 %2").arg(a).arg(b));
}

// A whole number within the signed 32-bit range, else 0.
int jsonToInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range first: converting a number beyond it (or not a number at
    // all) to an integer is undefined.
    if (!(d >= -2147483648.0 && d <= 2147483647.0))
        return 0;
    // The cast drops the fraction and the comparison finds out whether there was one: 3.0 gives 3,
    // 3.5 gives 0.
    const int whole = static_cast<int>(d);
    return static_cast<double>(whole) == d ? whole : 0;
}

// The whole virtual desktop; without screens, an 800 x 600 one.
QRect desktopRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry() : QRect(0, 0, 800, 600);
}

// Clamps before converting, so a huge number cannot overflow the int: -5 gives 0, 12.7 gives 12,
// 1e9 gives 100000. Anything but a number gives 1000.
int largestFilesOf(const QJsonValue& value)
{
    return value.isDouble() ? int(qBound(0.0, value.toDouble(), 100000.0)) : 1000;
}

} // namespace

Config::Config() = default;

// Reads the file afresh and leaves the shared object alone, so it works without load. Text that
// does not parse yields an empty object and so 1000.
int Config::largestFilesSetting()
{
    const QJsonDocument document = QJsonDocument::fromJson(readAllBytes(filePath()));
    return largestFilesOf(document.object().value(QLatin1String("largestFiles")));
}

Config& Config::instance()
{
    return theConfig;
}

// A relative name, so load and save meet in the same file only while the working folder and the
// application name stay the same.
QString Config::filePath()
{
    return QCoreApplication::applicationName() + QStringLiteral(".json");
}

QPoint Config::jsonToPoint(const QJsonValue& value)
{
    bool ok;
    const auto pair = jsonToPair(value, 0, &ok);
    return { pair.first, pair.second };
}

// A missing or malformed value gives 100 x 100, where jsonToPoint gives 0, 0.
QSize Config::jsonToSize(const QJsonValue& value)
{
    bool ok;
    const auto pair = jsonToPair(value, 100, &ok);
    return { pair.first, pair.second };
}

QString Config::sizeBasisName(SizeBasis basis)
{
    return basis == SizeBasis::Length ? QStringLiteral("length") : QStringLiteral("allocated");
}

// Any text but "length", or no text at all, means Allocated, so the names from sizeBasisName read
// back unchanged.
SizeBasis Config::sizeBasisOf(const QJsonValue& value)
{
    return value.toString() == QLatin1String("length") ? SizeBasis::Length : SizeBasis::Allocated;
}

QString Config::sizeUnitName(SizeUnit unit)
{
    return unit == SizeUnit::Automatic ? QStringLiteral("auto") : QStringLiteral("KB");
}

SizeUnit Config::sizeUnitOf(const QJsonValue& value)
{
    return value.toString() == QLatin1String("auto") ? SizeUnit::Automatic : SizeUnit::Kilobytes;
}

// Changes the members only: the file stays, and so do the limits load gave to HistoryFile.
// Clearing m_written makes the next save write again, and m_failureNoticed lets a new failure be
// announced.
void Config::reset()
{
    pos = QPoint(0, 0);
    size = QSize(-1, -1);
    transPos = QPoint(0, 0);
    transSize = QSize(-1, -1);
    driveLetter = QChar();
    treeWidgetHeaderSize.clear();
    treeWidget2_HeaderSize.clear();
    splitterSize.clear();
    tabIndex = 0;
    lastFolder.clear();
    sizeBasis = SizeBasis::Allocated;
    sizeUnit = SizeUnit::Kilobytes;
    largestFiles = 1000;
    historySnapshots = 60;
    historyMaxMB = 256;
    liveWatchBudget = -1;
    recheckHours = 1;
    m_written.clear();
    m_saveError.clear();
    m_failureNoticed = false;
}

void Config::load()
{
    // A file that is not a JSON object at all (cut short by a crash, say) is
    // no settings: the defaults serve better than a window of 100 x 100 at
    // the corner.
    const bool isObject = QJsonDocument::fromJson(readAllBytes(filePath())).isObject();
    const bool read = loadJson(filePath(), [this, isObject](const QJsonObject& o) {
        // Leaves the members as they were; the window's place and size are then set below.
        if (!isObject)
            return;
        pos = jsonToPoint(o.value(QLatin1String("pos")));
        size = jsonToSize(o.value(QLatin1String("size")));
        transPos = jsonToPoint(o.value(QLatin1String("transPos")));
        transSize = jsonToSize(o.value(QLatin1String("transSize")));
        // Stored as a character code, so 67 is C. A missing key gives 0, a null character, which
        // is replaced by the default drive below.
        driveLetter = QChar(static_cast<ushort>(jsonToInt(o.value(QLatin1String("driveLetter"))) & 0xFFFF));
        treeWidgetHeaderSize = o.value(QLatin1String("treeWidgetHeaderSize")).toString();
        treeWidget2_HeaderSize = o.value(QLatin1String("treeWidget2_HeaderSize")).toString();
        splitterSize = o.value(QLatin1String("splitterSize")).toString();
        tabIndex = jsonToInt(o.value(QLatin1String("tabIndex")));
        lastFolder = o.value(QLatin1String("lastFolder")).toString();
        sizeBasis = sizeBasisOf(o.value(QLatin1String("sizeBasis")));
        sizeUnit = sizeUnitOf(o.value(QLatin1String("sizeUnit")));
        largestFiles = largestFilesOf(o.value(QLatin1String("largestFiles")));
        HistoryFile::readLimits(o, &historySnapshots, &historyMaxMB);
        const QJsonValue budget = o.value(QLatin1String("liveWatchBudget"));
        // A missing budget is -1, and lower numbers are raised to -1.
        liveWatchBudget = budget.isDouble() ? std::max<qint64>(-1, qint64(budget.toDouble())) : -1;
        const QJsonValue hours = o.value(QLatin1String("recheckHours"));
        recheckHours = hours.isDouble() && std::isfinite(hours.toDouble()) ? hours.toDouble() : 1;
    });
    // Runs whether or not the file could be read. The cast comes before the multiplication because
    // 2048 MB is already 2147483648 bytes, one more than an int can hold.
    HistoryFile::setLimits({ historySnapshots, qint64(historyMaxMB) * 1024 * 1024 });
    const bool loaded = read && isObject;
    if (!loaded) {
        size = QSize(800, 600);
        const QRect desk = desktopRect();
        // 400 and 300 are half of the size just set, which centres the window: a 1920 x 1080
        // desktop gives 560, 240.
        pos = QPoint(desk.width() / 2 - 400, desk.height() / 2 - 300);
    }
    if (driveLetter.isNull())
        driveLetter = defaultDrive();
    dropImplausibleStates();
}

void Config::dropImplausibleStates()
{
    // The text is tested for being hex first, because fromHex skips characters it does not know
    // and would turn damaged text into other bytes. Empty text passes: it means no state was
    // saved. Each state is judged alone, so one bad one does not cost the others.
    const auto plausible = [](const QString& text, bool (*check)(const QByteArray&)) {
        return text.isEmpty() || (SavedStateCheck::hexText(text) && check(QByteArray::fromHex(text.toLatin1())));
    };
    if (!plausible(splitterSize, &SavedStateCheck::splitterState))
        splitterSize.clear();
    if (!plausible(treeWidgetHeaderSize, &SavedStateCheck::headerState))
        treeWidgetHeaderSize.clear();
    if (!plausible(treeWidget2_HeaderSize, &SavedStateCheck::headerState))
        treeWidget2_HeaderSize.clear();
}

bool Config::save()
{
    QByteArray bytes;
    // Used twice, for the comparison below and for the file itself, so both hold the same keys. It
    // only inserts, leaving other keys of the object it is given in place.
    const JsonWriter writer = [this](QJsonObject& o) {
        writePair(o, QStringLiteral("pos"), pos.x(), pos.y());
        writePair(o, QStringLiteral("size"), size.width(), size.height());
        writePair(o, QStringLiteral("transPos"), transPos.x(), transPos.y());
        writePair(o, QStringLiteral("transSize"), transSize.width(), transSize.height());
        o.insert(QStringLiteral("driveLetter"), static_cast<int>(driveLetter.unicode()));
        o.insert(QStringLiteral("treeWidgetHeaderSize"), treeWidgetHeaderSize);
        o.insert(QStringLiteral("treeWidget2_HeaderSize"), treeWidget2_HeaderSize);
        o.insert(QStringLiteral("splitterSize"), splitterSize);
        o.insert(QStringLiteral("tabIndex"), tabIndex);
        o.insert(QStringLiteral("lastFolder"), lastFolder);
        o.insert(QStringLiteral("sizeBasis"), sizeBasisName(sizeBasis.load()));
        o.insert(QStringLiteral("sizeUnit"), sizeUnitName(sizeUnit.load()));
        o.insert(QStringLiteral("largestFiles"), largestFiles);
        o.insert(QStringLiteral("historySnapshots"), historySnapshots);
        o.insert(QStringLiteral("historyMaxMB"), historyMaxMB);
        // A JSON number is read back as a double, which is exact for whole numbers up to 2^53.
        o.insert(QStringLiteral("liveWatchBudget"), double(liveWatchBudget));
        o.insert(QStringLiteral("recheckHours"), recheckHours);
    };
    {
        QJsonObject o;
        writer(o);
        bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);
    }
    // Saved at close and again when the application goes: the second time
    // usually has nothing new to write.
    if (!m_written.isNull() && bytes == m_written && readAllBytes(filePath()) == bytes)
        return true;
    // Reached if nothing was written since the start or a reset, if a setting changed, or if the
    // file no longer matches, for instance because it was edited or deleted.
    QString reason;
    if (!saveJson(filePath(), writer, &reason)) {
        m_saveError = QCoreApplication::translate("Config", "設定を保存できませんでした: %1 (%2)")
                          .arg(QFileInfo(filePath()).absoluteFilePath(), reason);
        qWarning().noquote() << m_saveError;
        return false;
    }
    // Set after a successful write only, so a failed one is tried again by the next save.
    m_written = bytes;
    m_saveError.clear();
    return true;
}

QString Config::saveError() const
{
    return m_saveError;
}

// True once for the first failure, however many follow. A later successful save does not rearm it;
// reset does.
bool Config::takeFailureNotice()
{
    if (m_saveError.isEmpty() || m_failureNoticed)
        return false;
    m_failureNoticed = true;
    return true;
}

// The result is dropped here, but a failure stays available through saveError and
// takeFailureNotice.
void Config::configChanged()
{
    save();
}

/*
 * Feeds hand-built reparse data blocks and path strings to the functions that read link targets,
 * and compares what comes back. makeBlock lays out a block byte by byte, so the tests need no real
 * links on disk. The table tests come in pairs: a _data slot fills the rows, and the slot of the
 * same name runs once per row. They follow a target from tag and raw name through prefix removal
 * and volume names to the finished path with forward slashes.
 */
#include <QtEndian>
#include <QtTest>

#include "support/reparsedata.h"

namespace {

// The caller must have sized the array already: nothing here grows it, so at + 2 may not exceed
// its size.
void putU16(QByteArray& bytes, int at, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + at);
}

QByteArray utf16(const QString& text)
{
    QByteArray bytes(text.size() * 2, '\0');
    for (int i = 0; i < text.size(); ++i)
        putU16(bytes, 2 * i, text.at(i).unicode());
    return bytes;
}

// A reparse data block as the kernel hands it out. The print name is put
// first in the path area, so the substitute name's offset is not 0 and a
// reader that ignored the offset or the area's start would read the wrong text.
QByteArray makeBlock(quint32 tag, const QString& substitute, const QString& print, quint32 flags = 0)
{
    const bool symlink = tag == kReparseTagSymlink;
    // The path area starts after the fixed fields: at byte 16, or at 20 for a symbolic link, whose
    // 32-bit flags sit in between. Other tags get the 16-byte layout as well.
    const int area = symlink ? 20 : 16;
    const QByteArray printBytes = utf16(print) + QByteArray(2, '\0');
    const QByteArray substituteBytes = utf16(substitute) + QByteArray(2, '\0');
    QByteArray block(area, '\0');
    qToLittleEndian<quint32>(tag, block.data());
    putU16(block, 4, quint16(area - 8 + printBytes.size() + substituteBytes.size()));
    // Offsets count from the start of the path area, not of the block, and lengths leave out the
    // terminator. In the same example the substitute name has offset 16 and length 22, so it fills
    // bytes 32 to 53 of the block.
    putU16(block, 8, quint16(printBytes.size()));
    putU16(block, 10, quint16(substituteBytes.size() - 2));
    putU16(block, 12, 0);
    putU16(block, 14, quint16(printBytes.size() - 2));
    if (symlink)
        qToLittleEndian<quint32>(flags, block.data() + 16);
    return block + printBytes + substituteBytes;
}

// Ends at the closing brace, 44 characters long. Tests append the backslash themselves, because
// its presence decides whether the text counts as a volume name.
const QString kVolume = QStringLiteral("Volume{0a1b2c3d-4e5f-6789-abcd-ef0123456789}");

} // namespace

// Reading junction and symbolic-link targets from hand-made reparse blocks.
class TestReparseData : public QObject {
    Q_OBJECT

private slots:
    void tagOfBlock()
    {
        QCOMPARE(reparseTag(makeBlock(kReparseTagMountPoint, "\\??\\C:\\Data", "C:\\Data")), kReparseTagMountPoint);
        QCOMPARE(reparseTag(makeBlock(kReparseTagSymlink, "\\??\\C:\\Data", "C:\\Data")), kReparseTagSymlink);
        QCOMPARE(reparseTag(QByteArray("\x03\x00\x00", 3)), 0u);
    }

    void substituteName_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("expected");

        QTest::newRow("junction") << makeBlock(kReparseTagMountPoint, "\\??\\C:\\Data", "C:\\Data") << "\\??\\C:\\Data";
        QTest::newRow("symlink after flags")
            << makeBlock(kReparseTagSymlink, "\\??\\D:\\Target\\x", "D:\\Target\\x") << "\\??\\D:\\Target\\x";
        QTest::newRow("relative symlink")
            << makeBlock(kReparseTagSymlink, "..\\sibling", "..\\sibling", 1) << "..\\sibling";
        QTest::newRow("japanese name") << makeBlock(kReparseTagMountPoint, "\\??\\E:\\写真", "E:\\写真")
                                       << "\\??\\E:\\写真";
        QTest::newRow("other tag") << makeBlock(0x8000001Bu, "\\??\\C:\\Data", "C:\\Data") << QString();
        QTest::newRow("empty block") << QByteArray() << QString();
        QTest::newRow("header only") << makeBlock(kReparseTagMountPoint, "", "").left(16) << QString();
        // A symbolic link needs 20 bytes of fixed fields. At 18 the flags are cut in half.
        QTest::newRow("short header") << makeBlock(kReparseTagSymlink, "a", "a").left(18) << QString();

        // Fields that claim more bytes than the block holds: nothing is read.
        QByteArray cut = makeBlock(kReparseTagMountPoint, "\\??\\C:\\Data", "C:\\Data");
        // Takes the block from 56 to 50 bytes, while the substitute name claims bytes 32 to 53.
        // The whole name is refused, not shortened to what is left.
        cut.chop(6);
        QTest::newRow("cut block") << cut << QString();
        QByteArray wild = makeBlock(kReparseTagMountPoint, "\\??\\C:\\Data", "C:\\Data");
        putU16(wild, 8, 0xFFF0);
        QTest::newRow("offset past end") << wild << QString();

        // An odd length reads the whole characters it covers.
        QByteArray odd = makeBlock(kReparseTagMountPoint, "\\??\\C:\\Data", "C:\\Data");
        // Length 22 becomes 23. Half of that, rounded down, is still 11 characters, the full name.
        putU16(odd, 10, quint16(odd.at(10) + 1));
        QTest::newRow("odd length") << odd << "\\??\\C:\\Data";
    }

    void substituteName()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, expected);
        QCOMPARE(reparseSubstituteName(block), expected);
    }

    // Covers which prefixes are taken off and which text must come back unchanged. A prefix is
    // four characters long, and the separators in it must all be of one kind.
    void longPathPrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("\\\\?\\") << "\\\\?\\C:\\x"
                                 << "C:\\x";
        QTest::newRow("\\??\\") << "\\??\\C:\\x"
                                << "C:\\x";
        QTest::newRow("//?/") << "//?/C:/x"
                              << "C:/x";
        QTest::newRow("/ ? ? /") << "/?"
                                    "?/C:/x"
                                 << "C:/x";
        QTest::newRow("unc") << "\\\\?\\UNC\\server\\share\\d"
                             << "\\\\server\\share\\d";
        QTest::newRow("unc ??") << "\\??\\UNC\\srv\\s"
                                << "\\\\srv\\s";
        QTest::newRow("unc slashes") << "//?/UNC/srv/s"
                                     << "//srv/s";
        // UNC counts as a network path only when the separator after it matches the prefix. Here
        // it does not, so just the four characters go.
        QTest::newRow("unc other separator") << "\\\\?\\UNC/srv"
                                             << "UNC/srv";
        QTest::newRow("unc alone") << "\\\\?\\UNC"
                                   << "UNC";
        QTest::newRow("mixed separators") << "\\\\?/C:\\x"
                                          << "\\\\?/C:\\x";
        QTest::newRow("no question mark") << "\\\\.\\C:"
                                          << "\\\\.\\C:";
        QTest::newRow("question mark second only") << "\\?\\\\x"
                                                   << "\\?\\\\x";
        QTest::newRow("plain path") << "C:\\x"
                                    << "C:\\x";
        QTest::newRow("unc without prefix") << "UNC\\srv\\s"
                                            << "UNC\\srv\\s";
        QTest::newRow("three characters") << "\\\\?"
                                          << "\\\\?";
        QTest::newRow("prefix only") << "\\??\\"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void longPathPrefix()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(removeLongPathPrefix(text), expected);
    }

    // The length takes in the closing backslash, so the text can be cut there: for kVolume it is
    // 45, and dir\sub begins at index 45. A result of 0 means the text does not start with a
    // volume name.
    void volumeName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");

        QTest::newRow("volume") << kVolume + "\\" << kVolume.size() + 1;
        QTest::newRow("volume and path") << kVolume + "\\dir\\sub" << kVolume.size() + 1;
        QTest::newRow("any case") << "VOLUME{ABC-DEF-0}\\" << 18;
        QTest::newRow("no backslash") << kVolume << 0;
        QTest::newRow("slash instead") << kVolume + "/" << 0;
        QTest::newRow("empty braces") << "Volume{}\\" << 0;
        QTest::newRow("other character") << "Volume{ab_c}\\" << 0;
        QTest::newRow("not at start") << "\\" + kVolume + "\\" << 0;
        QTest::newRow("drive") << "C:\\" << 0;
    }

    void volumeName()
    {
        QFETCH(QString, text);
        QFETCH(int, length);
        QCOMPARE(volumeNameLength(text), length);
    }

    void volumeGuidPathForm() { QCOMPARE(volumeGuidPath(kVolume + "\\"), "\\\\?\\" + kVolume + "\\"); }

    // volumeRoot is what the fake lookup answers, lookups how often it is called. Rows without a
    // volume name expect 0 calls, so a root given for them, as in "other tag", must not show up in
    // the result.
    void targetPath_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("volumeRoot");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("lookups");

        QTest::newRow("junction to folder") << makeBlock(kReparseTagMountPoint, "\\??\\C:\\Data", "C:\\Data") << ""
                                            << "C:/Data" << 0;
        QTest::newRow("symlink to folder")
            << makeBlock(kReparseTagSymlink, "\\??\\D:\\Target\\x", "D:\\Target\\x") << ""
            << "D:/Target/x" << 0;
        QTest::newRow("relative symlink") << makeBlock(kReparseTagSymlink, "..\\sibling", "..\\sibling", 1) << ""
                                          << "../sibling" << 0;
        QTest::newRow("junction to unc") << makeBlock(kReparseTagSymlink, "\\??\\UNC\\srv\\share", "\\\\srv\\share")
                                         << ""
                                         << "//srv/share" << 0;
        QTest::newRow("mounted volume") << makeBlock(kReparseTagMountPoint, "\\??\\" + kVolume + "\\", "") << "D:\\"
                                        << "D:/" << 1;
        QTest::newRow("mounted volume with path")
            << makeBlock(kReparseTagMountPoint, "\\??\\" + kVolume + "\\dir\\sub", "") << "E:\\"
            << "E:/dir/sub" << 1;
        QTest::newRow("volume without drive")
            << makeBlock(kReparseTagMountPoint, "\\??\\" + kVolume + "\\", "") << "" << kVolume + "/" << 1;
        QTest::newRow("other tag") << makeBlock(0x80000017u, "\\??\\C:\\Data", "C:\\Data") << "D:\\"
                                   << "" << 0;
        QTest::newRow("nothing read") << QByteArray() << "D:\\"
                                      << "" << 0;
    }

    void targetPath()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, volumeRoot);
        QFETCH(QString, expected);
        QFETCH(int, lookups);

        QStringList asked;
        const QString result = reparseTargetPath(block, [&](const QString& guidPath) {
            asked.append(guidPath);
            return volumeRoot;
        });
        QCOMPARE(result, expected);
        QCOMPARE(asked.size(), lookups);
        if (lookups > 0)
            QCOMPARE(asked.first(), "\\\\?\\" + kVolume + "\\");
    }

    // A default-made lookup must give the same result as one that finds no drive.
    void targetPathWithoutLookupKeepsVolume()
    {
        const QByteArray block = makeBlock(kReparseTagMountPoint, "\\??\\" + kVolume + "\\", "");
        QCOMPARE(reparseTargetPath(block, VolumeRootLookup()), kVolume + "/");
    }
};

QTEST_GUILESS_MAIN(TestReparseData)
#include "tst_reparsedata.moc"

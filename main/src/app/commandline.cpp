/*
 * Turns the process's arguments into one CommandLine value that says which mode to run and with
 * which folder, report or error text. The argc/argv overload decodes the arguments, drops the
 * toolkit's single-dash options through withoutQtOptions and hands the rest to the list overload,
 * which parses them in one pass from left to right. Folders are gathered in the loop and judged
 * after it, once it is known whether a report or an analysis was asked for. Nothing here prints or
 * exits: mistakes come back as Mode::Error with a message.
 */
#include "commandline.h"

#include "dirkeepversion.h"
#include "support/fileutil.h"

namespace {
// Shared by parse and withoutQtOptions, so both agree on the spelling after which the next
// argument is a folder.
const QString analyzeOption = QStringLiteral("--analyze");
const QString reportOption = QStringLiteral("--report");
} // namespace

// The first argument that settles the matter ends the scan: help, version, an unknown option, a
// missing report kind or the changes report. So "--help --bogus" gives the help, while "--bogus
// --help" gives an error.
CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine result;
    QStringList paths;
    bool analyze = false;
    bool report = false;
    bool optionsDone = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // A lone "-" counts as a folder name, and after "--" so does whatever follows, even if it
        // starts with a dash.
        if (optionsDone || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            paths.append(arg);
        } else if (arg == QLatin1String("--")) {
            optionsDone = true;
        } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            result.mode = Mode::Help;
            return result;
        } else if (arg == QLatin1String("-v") || arg == QLatin1String("--version")) {
            result.mode = Mode::Version;
            return result;
        } else if (arg == reportOption) {
            // "--report KIND FOLDER ...": the kind, then the report's own arguments.
            if (i + 1 >= arguments.size()) {
                result.mode = Mode::Error;
                result.error = QStringLiteral("--report には種類を指定してください (largest, kinds, changes)");
                return result;
            }
            report = true;
            // The kind is taken as it stands and not checked here. The increment steps over it, so
            // it is not mistaken for a folder.
            result.reportKind = arguments.at(++i);
            // What grew reads its own choices (--since, --depth ...).
            if (result.reportKind == QLatin1String("changes")) {
                result.mode = Mode::Report;
                // i rests on the kind by now, so the copy starts one further on. path is not
                // filled in this case: the folder stays among the unread arguments.
                result.reportArguments = arguments.mid(i + 1);
                return result;
            }
        } else if (arg == QLatin1String("--apparent")) {
            result.apparent = true;
        } else if (arg == analyzeOption) {
            analyze = true;
            // "--analyze -- -rf": the folder follows the end of the options.
            if (i + 1 < arguments.size() && arguments.at(i + 1) == QLatin1String("--")) {
                optionsDone = true;
                ++i;
            } else if (i + 1 < arguments.size()) {
                // Taken without a look at its first character, so "--analyze -old" names the
                // folder "-old".
                paths.append(arguments.at(++i));
            }
        } else if (arg.startsWith(analyzeOption + QLatin1Char('='))) {
            analyze = true;
            // The option has 9 characters, so the text after the equals sign starts at 10:
            // "--analyze=/data" gives "/data".
            paths.append(arg.mid(analyzeOption.size() + 1));
        } else {
            result.mode = Mode::Error;
            result.error = QStringLiteral("不明なオプションです: %1").arg(printableText(arg));
            return result;
        }
    }
    // Reports are settled before the one-folder rule below, because they may carry more than a
    // folder: "--report largest /data 20" leaves both "/data" and "20" in paths. A report also
    // wins over --analyze if both were given.
    if (report) {
        if (paths.isEmpty()) {
            result.mode = Mode::Error;
            result.error
                = QStringLiteral("--report %1 にはフォルダを指定してください").arg(printableText(result.reportKind));
            return result;
        }
        result.mode = Mode::Report;
        result.reportArguments = paths;
        result.path = paths.first();
        return result;
    }
    if (analyze && paths.isEmpty()) {
        result.mode = Mode::Error;
        result.error = QStringLiteral("--analyze には計算するフォルダを指定してください");
        return result;
    }
    if (paths.size() > 1) {
        result.mode = Mode::Error;
        result.error
            = QStringLiteral("フォルダは一つだけ指定してください: %1").arg(printableText(paths.join(QLatin1Char(' '))));
        return result;
    }
    result.mode = analyze ? Mode::Analyze : Mode::Window;
    // value(0) gives an empty string for an empty list, which can only happen in window mode here.
    result.path = paths.value(0);
    return result;
}

CommandLine CommandLine::parse(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(fromArgument(QByteArray(argv[i])));
    return parse(withoutQtOptions(arguments));
}

// For example, "-platform xcb -style=Fusion /data" leaves just "/data". A single-dash option
// missing from the table is dropped as well, so by way of argc/argv an unknown "-x" ahead of "--"
// does not reach the error branch of parse.
QStringList CommandLine::withoutQtOptions(const QStringList& arguments)
{
    // Qt's options that take the next argument as their value; every other
    // option of one dash (-reverse, -nograb, -style=Fusion) stands alone.
    static const QStringList withValue = { QStringLiteral("platform"), QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"), QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"), QStringLiteral("qwindowtitle"), QStringLiteral("session"),
        QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("display"), QStringLiteral("geometry"),
        QStringLiteral("title"), QStringLiteral("name"), QStringLiteral("visual"), QStringLiteral("ncols"),
        QStringLiteral("cmap"), QStringLiteral("font"), QStringLiteral("fn"), QStringLiteral("background"),
        QStringLiteral("bg"), QStringLiteral("foreground"), QStringLiteral("fg"), QStringLiteral("button"),
        QStringLiteral("btn"), QStringLiteral("inputstyle"), QStringLiteral("im") };
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == QLatin1String("--")) {
            // The marker itself is kept, since parse still needs it to read what follows as
            // folders.
            rest += arguments.mid(i);
            break;
        }
        // The folder of --analyze is ours even when it starts with a dash.
        if (arg == analyzeOption) {
            rest.append(arg);
            if (i + 1 < arguments.size() && arguments.at(i + 1) == QLatin1String("--")) {
                rest += arguments.mid(i + 1);
                break;
            }
            // Copied and stepped over at once, so the single-dash test below does not see it;
            // otherwise a folder "-old" would vanish.
            if (i + 1 < arguments.size())
                rest.append(arguments.at(++i));
            continue;
        }
        if (arg.size() < 2 || arg.at(0) != QLatin1Char('-') || arg.at(1) == QLatin1Char('-')
            || arg == QLatin1String("-h") || arg == QLatin1String("-v")) {
            rest.append(arg);
            continue;
        }
        // The value goes with its option. If the option came last, i just passes the end and the
        // loop stops.
        if (withValue.contains(arg.mid(1)))
            ++i;
    }
    return rest;
}

// Has to be kept in step with parse by hand. --since, --previous and --depth are not tested there:
// parse hands them on unread.
QString CommandLine::helpText()
{
    return QStringLiteral("使い方: Dirkeep [フォルダ]\n"
                          "       Dirkeep --analyze フォルダ\n"
                          "       Dirkeep --report largest フォルダ [件数] [--apparent]\n"
                          "       Dirkeep --report kinds フォルダ [--apparent]\n"
                          "       Dirkeep --report changes フォルダ [--since YYYY-MM-DD | --previous]\n"
                          "                                         [--depth N] [--apparent]\n"
                          "\n"
                          "フォルダの一覧とフォルダ容量の表示。\n"
                          "\n"
                          "  フォルダ              そのフォルダを選択して起動します（省略時は前回のフォルダ）\n"
                          "  --analyze フォルダ    ウィンドウを開かずにフォルダ容量を計算し、作業フォルダの\n"
                          "                        キャッシュファイルに保存します（ディスプレイは不要）\n"
                          "  --report largest      保存された解析結果から、フォルダ以下の大きいファイルを\n"
                          "                        大きい順に表示します（既定 20 件）: バイト<TAB>ディスク上<TAB>パス\n"
                          "  --report kinds        保存された解析結果から、種類別の合計を大きい順に表示します:\n"
                          "                        バイト<TAB>ディスク上<TAB>ファイル数<TAB>種類\n"
                          "  --apparent            ディスク上のサイズではなくファイルサイズの順に並べます\n"
                          "  --report changes フォルダ\n"
                          "                        記録された計算結果だけから、前回 (または --since の日付より前の\n"
                          "                        最後の計算) からの増減をフォルダごとに表示します\n"
                          "  -h, --help            このヘルプを表示します\n"
                          "  -v, --version         バージョンを表示します\n"
                          "\n"
                          "設定ファイル Dirkeep.json とキャッシュファイル *_drive.cache は作業フォルダに置かれます。\n"
                          "終了コード: 0 成功、2 引数またはフォルダの誤り、3 計算の中止（--analyze）、\n"
                          "           4 キャッシュファイルに保存できない、5 結果を標準出力に書けない（--analyze）\n");
}

// DIRKEEP_VERSION has to be a string literal, because QStringLiteral builds its string at compile
// time.
QString CommandLine::versionText()
{
    return QStringLiteral("Dirkeep %1\n").arg(QStringLiteral(DIRKEEP_VERSION));
}

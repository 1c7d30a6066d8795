#include "shell.h"

#include <cmath>

#include <QLocale>

QString sizeText(qint64 bytes)
{
    double x = static_cast<double>(bytes);
    if (x >= 1024)
        x = x * 0.0009765625;
    else if (x > 0)
        x = 1;
    const quint32 n = static_cast<quint32>(std::ceil(x));
    return QLocale(QLocale::English, QLocale::AnyCountry).toString(n) + QStringLiteral(" KB");
}

bool isLink(const PathInfo& pathInfo)
{
    return pathInfo.info.isSymbolicLink() || pathInfo.info.isJunction();
}

QString linkTarget(const PathInfo& pathInfo)
{
    if (pathInfo.info.isSymbolicLink())
        return pathInfo.info.symLinkTarget();
    if (pathInfo.info.isJunction())
        return readJunctionTarget(pathInfo.path);
    return QString();
}

#pragma once

#include <QLoggingCategory>

// One logging category per subsystem. Debug output is off by default and is
// turned on per subsystem with QT_LOGGING_RULES, for example
// QT_LOGGING_RULES="dirkeep.filedb.debug=true" or "dirkeep.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcFileDB)
Q_DECLARE_LOGGING_CATEGORY(lcSupport)
Q_DECLARE_LOGGING_CATEGORY(lcItems)
Q_DECLARE_LOGGING_CATEGORY(lcViews)
Q_DECLARE_LOGGING_CATEGORY(lcWindow)

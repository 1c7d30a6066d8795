#include "logging.h"

// Info, warnings and errors are shown by default; debug messages only when asked for.
Q_LOGGING_CATEGORY(lcApp, "dirkeep.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFileDB, "dirkeep.filedb", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSupport, "dirkeep.support", QtInfoMsg)
Q_LOGGING_CATEGORY(lcItems, "dirkeep.items", QtInfoMsg)
Q_LOGGING_CATEGORY(lcViews, "dirkeep.views", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindow, "dirkeep.window", QtInfoMsg)

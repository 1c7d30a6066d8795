#pragma once

#include <QtPlugin>

// Implemented by the settings object: writes the settings file at once.
class IConfigChanged {
public:
    virtual ~IConfigChanged() = default;
    virtual void configChanged() = 0;
};

Q_DECLARE_INTERFACE(IConfigChanged, "IConfigChanged")

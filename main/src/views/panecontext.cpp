/*
 * Passes a pane's messages, path requests and size questions on to the window's objects. Each call
 * tests its pointer first, so a pane without a context can make the same calls: messages and
 * requests are dropped, and the size questions get fixed defaults.
 */
#include "panecontext.h"

#include "app/config.h"
#include "views/istatusreport.h"
#include "views/uieventbus.h"

void PaneContext::info(const QString& text, int milliseconds) const
{
    if (status)
        status->info(text, milliseconds);
}

void PaneContext::warning(const QString& text, int milliseconds) const
{
    if (status)
        status->warning(text, milliseconds);
}

void PaneContext::error(const QString& text, int milliseconds) const
{
    if (status)
        status->error(text, milliseconds);
}

void PaneContext::busy(const QString& text) const
{
    if (status)
        status->busy(text);
}

void PaneContext::idle() const
{
    if (status)
        status->idle();
}

void PaneContext::selectPath(const QString& path) const
{
    if (bus)
        emit bus->signal_selectPath(path);
}

SizeBasis PaneContext::sizeBasis() const
{
    // Read afresh on each call, so a changed setting counts from the next call on.
    return settings ? settings->sizeBasis.load() : SizeBasis::Allocated;
}

SizeUnit PaneContext::sizeUnit() const
{
    return settings ? settings->sizeUnit.load() : SizeUnit::Kilobytes;
}

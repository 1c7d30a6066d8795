/*
 * Reports every folder and device as Unknown, without reading the arguments.
 */
#include "storagedevice.h"

StorageDevice::Kind StorageDevice::kindOf(const QByteArray&, const QByteArray&)
{
    return Kind::Unknown;
}

StorageDevice::Kind StorageDevice::kindOfDevice(quint64, const QByteArray&)
{
    return Kind::Unknown;
}

#include "uiviewr.h"

struct UIViewR::Impl {
};

UIViewR::UIViewR(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>())
{
}

UIViewR::~UIViewR() = default;

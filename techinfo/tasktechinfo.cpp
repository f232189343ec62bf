#include "tasktechinfo.h"

TaskTechInfo::TaskTechInfo() = default;

TaskTechInfo::~TaskTechInfo() = default;

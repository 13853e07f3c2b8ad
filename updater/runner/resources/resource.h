// Resource identifiers of updater.exe.
#pragma once

#define IDI_APP_ICON 101

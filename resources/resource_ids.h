// Control and resource ids shared by the resource scripts and the code that drives them.
#pragma once

// Progress dialog of the tools ("VelkProgress"). The Cancel button is IDCANCEL (2).
#define IDC_TOOL_STATUS 1001    // first status line
#define IDC_TOOL_DETAIL 1002    // second status line
#define IDC_TOOL_PROGRESS 1003  // progress bar, 0..1000
#define IDC_TOOL_ELAPSED 1004   // elapsed and remaining time

// Shared controls of the tools' progress dialogs (ZARVOC, ZARVOCONV, ...): the fields, their
// labels (100 + the field's last two digits), the group box, the progress bar and the buttons.
#define TOOLCTL_LABEL_FIRST 100
#define TOOLCTL_LABEL_ELAPSED 105
#define TOOLCTL_GROUP 116
#define TOOLCTL_PROGRESS 200
#define TOOLCTL_INPUT 300
#define TOOLCTL_OUTPUT 301
#define TOOLCTL_PROPERTIES 302
#define TOOLCTL_FRAME 303
#define TOOLCTL_STATUS 304
#define TOOLCTL_ELAPSED 305
#define TOOLCTL_REMAINING 306
#define TOOLCTL_FILE_SIZE 307
#define TOOLCTL_SOUND 308
#define TOOLCTL_DATA_RATE 309
#define TOOLCTL_PREVIEW 500
#define TOOLCTL_ABOUT 501
#define TOOLCTL_ANALYZE 502
#define TOOLCTL_CANCEL 2

// The launcher's child template ("VELKVID") below the file-open dialog.
#define LAUNCHER_GROUP 200
#define LAUNCHER_ZARVO 149
#define LAUNCHER_DROST 150
#define LAUNCHER_HELP 151
#define LAUNCHER_FAQ 152
#define LAUNCHER_BATCH 153
#define LAUNCHER_FILE_INFO 154
#define LAUNCHER_CONVERT 155
#define LAUNCHER_LIST 156
#define LAUNCHER_MIX 157
#define LAUNCHER_SYSTEM_INFO 158
#define LAUNCHER_ADVANCED_PLAY 159
#define LAUNCHER_ANALYZE 160
#define LAUNCHER_NEW_VERSION 161
#define LAUNCHER_ABOUT 101
#define LAUNCHER_ZARVO_LABEL 170
#define LAUNCHER_DROST_LABEL 171

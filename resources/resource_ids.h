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

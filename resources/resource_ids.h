// Control and resource ids shared by the resource scripts and the code that drives them.
#pragma once

// Progress dialog of the tools ("VelkProgress"). The Cancel button is IDCANCEL (2).
#define IDC_TOOL_STATUS 1001    // first status line
#define IDC_TOOL_DETAIL 1002    // second status line
#define IDC_TOOL_PROGRESS 1003  // progress bar, 0..1000
#define IDC_TOOL_ELAPSED 1004   // elapsed and remaining time

// String-table numbers; the texts are in velmar.rc.
#pragma once

#define IDS_DATE_FORMAT 129
#define IDS_SERVER_NAME 130
#define IDS_DEFAULT_DOCUMENTS 131
#define IDS_NO_WINSOCK 132
#define IDS_NO_WINDOW_CLASS 133
#define IDS_NO_BROWSER 134
#define IDS_BROWSER_FAILED 135
#define IDS_NO_WINDOW 136
#define IDS_NO_SOCKET 137
#define IDS_BROWSER_ENDED_AT_ONCE 138

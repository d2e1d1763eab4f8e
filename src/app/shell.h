#pragma once
// Each subject has its own header; this one only gathers them for the files that still name it.
#include "busy_cursor.h"
#include "dispatch.h"
#include "error_box.h"
#include "text_decoding.h"
#include "title.h"

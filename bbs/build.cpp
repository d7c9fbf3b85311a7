#include "bbs/build.h"

#include "BlockDownload.h"

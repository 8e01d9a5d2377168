#include "ImageRecord.h"

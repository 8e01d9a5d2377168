#include "AutoMode.h"

#include "BlockPlan.h"

#include "edit.hpp"

#include "error.hpp"
#include "layout.hpp"

int ren_hit_test(ren_font *, const char *, const ren_style *, float, float, ren_hit *)
{
	ren_set_error(REN_INVAL);
	return -1;
}

int ren_caret(ren_font *, const char *, const ren_style *, size_t, int, ren_caret_info *)
{
	ren_set_error(REN_INVAL);
	return -1;
}

int ren_selection(ren_font *, const char *, const ren_style *, size_t, size_t, ren_rectf *, int)
{
	ren_set_error(REN_INVAL);
	return -1;
}

size_t ren_offset_next(const char *, size_t offset, int)
{
	return offset;
}

size_t ren_offset_prev(const char *, size_t offset, int)
{
	return offset;
}

size_t ren_offset_visual(ren_font *, const char *, const ren_style *, size_t offset, int trailing, int,
                         int *trailing_out)
{
	if (trailing_out != nullptr)
		*trailing_out = trailing;
	return offset;
}

/* A host built against an installed copy of the library. */
#include <graph_korvish.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  unsigned char rgb[3];
  char text[] = "Hello  world";
  setRGB(rgb, 1.0f);
  if (strcmp(text_clean("Don't"), "dont") != 0) return 1;
  if (tokenizer(text) != 2 || strcmp(my_tokens[1], "world") != 0) return 2;
  if (rgb[0] != 255 || rgb[1] != 0 || rgb[2] != 0) return 3;
  puts("host ok");
  return 0;
}

from typing import Any

import pytest

import graph_korvish


@pytest.mark.parametrize(
    "raw, clean",
    [
        ("Don't", "dont"),
        (b"U.S.", "us"),
        ("Straße", "strae"),  # str goes in as UTF-8: both bytes of the sharp s drop
        (b"Stra\xdfe", "strae"),  # Latin-1 bytes pass unchanged
        ("1st", ""),
        ("abcdefghijklmn", "abcdefghijklmn"),
        ("hello-world-foo", ""),
    ],
)
def test_text_clean(lib: graph_korvish.Library, raw: Any, clean: Any) -> None:
    assert lib.text_clean(raw) == clean


def test_text_refuses_what_c_cannot_take(lib: graph_korvish.Library) -> None:
    with pytest.raises(ValueError, match="NUL"):
        lib.text_clean("ab\0cd")
    with pytest.raises(TypeError):
        lib.text_clean(42)  # type: ignore[arg-type]


def test_tokenizer_counts_and_fills_the_token_table(lib: graph_korvish.Library) -> None:
    text = b"The  cat\tsat on"
    assert lib.tokenizer(text) == 3
    # The token table reads as text_clean returns: str.
    assert lib.my_tokens[:3] == ["the", "catsat", "on"]
    assert [type(t) for t in lib.my_tokens[:3]] == [str] * 3
    assert lib.my_tokens[0] == lib.text_clean("The")
    assert text == b"The  cat\tsat on"  # split a copy: the caller's text is whole
    data = bytearray(b"Jury said")
    assert lib.tokenizer(data) == 2
    assert data == bytearray(b"Jury said")


def test_tokenizer_stops_at_the_table_size(lib: graph_korvish.Library) -> None:
    assert lib.tokenizer("ab " * 10000 + "zz " * 5) == 10000
    assert lib.my_tokens[9999] == "ab"
    assert lib.my_tokens[-1] == "ab"


def test_stop_word_table_is_read_and_written_in_place(lib: graph_korvish.Library) -> None:
    assert len(lib.stop_words) == 2000 and lib.stop_words.slot_size == 100
    lib.stop_words[0] = "the"
    lib.stop_words[1] = b"them"
    assert lib.stop_words_checker("them", 2) is True
    assert lib.stop_words_checker("them", 1) is False  # only the first n slots
    assert lib.stop_words_checker("the", 0) is False
    assert lib.stop_words_checker("The", 2) is False

    view = lib.stop_words.buffer()
    assert view.shape == (2000, 100)
    assert view[1, 3] == ord("m") and view[1, 4] == 0
    for k, byte in enumerate(b"and\0"):
        view[2, k] = byte
    assert lib.stop_words[2] == b"and"
    assert lib.stop_words_checker("and", 3) is True


def test_a_slot_takes_at_most_99_bytes(lib: graph_korvish.Library) -> None:
    lib.stop_words[5] = "x" * 99
    assert lib.stop_words[5] == b"x" * 99
    with pytest.raises(ValueError, match="do not fit"):
        lib.stop_words[5] = "x" * 100
    with pytest.raises(IndexError):
        lib.stop_words[2000] = "late"
    assert len(lib.my_tokens) == 10000
    # The token table holds clean tokens: ASCII only.
    with pytest.raises(ValueError, match="ASCII"):
        lib.my_tokens[0] = "stra\u00dfe"
    lib.my_tokens[0] = "host"
    assert lib.my_tokens[0] == "host"

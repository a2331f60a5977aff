// The token estimate shared by the request budget and the PDF cut: 2.3 characters per token,
// 8 tokens for each text part, 800 for each image. 2.3 is taken as 23 / 10 so that every
// result is a whole-number division: in floating point about one length in fifty comes out
// one off (230 characters would give 101 tokens).
export const MAX_REQUEST_TOKENS = 70_000;
export const TOKENS_PER_PART = 8;
export const TOKENS_PER_IMAGE = 800;

/** ceil(characters / 2.3): the tokens of a text of that many characters, without its part. */
export const tokensForChars = (characters: number): number => Math.ceil((characters * 10) / 23);

/** floor(characters / 2.3): the whole tokens that many characters fill. */
export const wholeTokensOfChars = (characters: number): number => Math.floor((characters * 10) / 23);

/** floor(tokens × 2.3): the characters that fit into that many tokens. */
export const charsForTokens = (tokens: number): number => Math.floor((tokens * 23) / 10);

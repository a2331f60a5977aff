// The chat window's conversation: start step, attachments, composer, answers, keyboard and screenshots.
import { assert, test } from '../harness.mjs';

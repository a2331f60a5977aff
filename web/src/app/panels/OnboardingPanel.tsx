// The onboarding's and the tour's place in the chat window, loaded when first shown.
export { OnboardingDialog as default } from '../onboarding/OnboardingDialog';
export { Tour } from '../onboarding/Tour';

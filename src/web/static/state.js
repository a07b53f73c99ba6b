// Page state shared by the views; nothing is kept in the browser between visits.
export const state = {
  company: ''
};

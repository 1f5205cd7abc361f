// `isPhone` is true on narrow screens (phones), where screens switch to their compact layout.
import { ref } from 'vue'

const query = typeof window !== 'undefined' ? window.matchMedia('(max-width: 768px)') : null
export const isPhone = ref(query ? query.matches : false)
query?.addEventListener('change', (e) => {
  isPhone.value = e.matches
})
